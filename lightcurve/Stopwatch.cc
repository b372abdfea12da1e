/*
 * Times a run on two clocks read as a pair, calendar seconds and processor ticks, each through a
 * std::function so other clocks can be given. The flags started, running and paused gate every
 * call through the require helpers, so the order is start, any pause, resume and lap, then stop,
 * and reset before the next start. Laps are kept as absolute readings in three parallel one-based
 * arrays, and durations are worked out on demand from neighbouring readings. Paused time
 * accumulates apart, and only the totals subtract it.
 */
#include "lightcurve/Stopwatch.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "dornel/conversions.h"
#include "lightcurve/guards.h"
#include "lightcurve/mappend.h"

namespace {

// Calendar time in whole seconds since the C library's epoch, as time() gives it.
long calendarSeconds()
{
    return static_cast<long>(std::time(nullptr));
}

// Processor time rescaled to 1,000,000 ticks per second and rounded to the nearest: with
// CLOCKS_PER_SEC of 1000, a clock() of 250 gives 250000.
long processorTicks()
{
    return std::lround(static_cast<double>(std::clock()) * (1.0e6 / CLOCKS_PER_SEC));
}

// Duration of lap n: its reading minus that of the lap before, or minus the
// reading at the start for lap 1.
long lapDuration(const orv::MArray<long, 1> &laps, long start, int n)
{
    return n == 1 ? laps(1) - start : laps(n) - laps(n - 1);
}

} // namespace

Stopwatch::Stopwatch(std::string name_)
    : Stopwatch(std::move(name_), calendarSeconds, processorTicks)
{
}

Stopwatch::Stopwatch(std::string name_, Clock real, Clock cpu)
    : name(std::move(name_)), real_clock(std::move(real)), cpu_clock(std::move(cpu))
{
    // The lap arrays get their first element here, and record writes to element 1 before any
    // append.
    reset();
}

void Stopwatch::reset()
{
    // One element each, filled by the first lap; later laps append.
    lap_cpu.makeReference(orv::MArray<long, 1>(1));
    lap_real.makeReference(orv::MArray<long, 1>(1));
    lap_label.makeReference(orv::MArray<std::string, 1>(1));
    lap_cpu(1) = 0;
    lap_real(1) = 0;
    start_cpu = pause_cpu = paused_cpu = end_cpu = 0;
    start_real = pause_real = paused_real = end_real = 0;
    // number_laps, not the array lengths, tells which elements hold laps: after reset the one
    // element is a placeholder.
    number_laps = 0;
    started = running = paused = false;
}

void Stopwatch::fail(const std::string &what) const
{
    // Every check comes before the first change, so a misuse leaves the
    // stopwatch as it was.
    throw std::logic_error(what);
}

void Stopwatch::requireRunning() const
{
    if (!running)
        fail("stopwatch " + name + " not running!");
}

void Stopwatch::requireStarted() const
{
    if (!started)
        fail("stopwatch " + name + " not started yet!");
}

void Stopwatch::requireStopped() const
{
    requireStarted();
    if (running)
        fail("stopwatch " + name + " still running!");
}

void Stopwatch::requireLap(int n) const
{
    requireStarted();
    // Laps are 1-based: with 3 laps taken, n = 0 and n = 4 both fail, n = 1..3 pass.
    if (n < 1 || n > number_laps)
        fail("stopwatch " + name + ": lap out of range (" + std::to_string(n) + "), only " +
             std::to_string(number_laps) + " laps taken!");
}

void Stopwatch::start()
{
    // started stays true after stop, so a stopped stopwatch must be reset before it starts again.
    if (started || running)
        fail("stopwatch " + name + " already in use, reset first!");
    start_real = real_clock();
    start_cpu = cpu_clock();
    started = running = true;
}

void Stopwatch::pause()
{
    requireRunning();
    if (paused)
        fail("stopwatch " + name + " already paused!");
    pause_real = real_clock();
    pause_cpu = cpu_clock();
    paused = true;
}

void Stopwatch::resume()
{
    requireRunning();
    if (!paused)
        fail("stopwatch " + name + " not paused!");
    // Each pause adds its length to the total: paused at 100 and resumed at 130 adds 30 to
    // paused_real, and several pauses sum.
    paused_real += real_clock() - pause_real;
    paused_cpu += cpu_clock() - pause_cpu;
    paused = false;
}

void Stopwatch::lap(std::string label)
{
    requireRunning();
    // Read into a variable first because the order of evaluation of function arguments is
    // unspecified; this fixes the reads to real, then CPU.
    const long real = real_clock();
    record(real, cpu_clock(), label);
}

void Stopwatch::stop(std::string label)
{
    requireRunning();
    end_real = real_clock();
    end_cpu = cpu_clock();
    // An open pause is closed at the stop readings, so the totals leave it out just as resume
    // would have.
    if (paused) {
        paused_real += end_real - pause_real;
        paused_cpu += end_cpu - pause_cpu;
        paused = false;
    }
    record(end_real, end_cpu, label);
    running = false;
}

void Stopwatch::record(long real, long cpu, const std::string &label)
{
    // The first lap fills the placeholder element left by reset, and later ones grow all three
    // arrays by one, which keeps them the same length.
    if (number_laps == 0) {
        lap_real(1) = real;
        lap_cpu(1) = cpu;
        lap_label(1) = label;
    } else {
        mappend(lap_real, real);
        mappend(lap_cpu, cpu);
        mappend(lap_label, label);
    }
    ++number_laps;
}

int Stopwatch::getNumberLaps() const
{
    return number_laps;
}

long Stopwatch::getStart() const
{
    requireStarted();
    return start_real;
}

long Stopwatch::getStart_CPU() const
{
    requireStarted();
    return start_cpu;
}

long Stopwatch::getEnd() const
{
    requireStopped();
    return end_real;
}

long Stopwatch::getEnd_CPU() const
{
    requireStopped();
    return end_cpu;
}

long Stopwatch::getTotalTime() const
{
    requireStopped();
    // Example: started at 1000, stopped at 1100 and paused 30 in all gives 70 seconds.
    return end_real - start_real - paused_real;
}

long Stopwatch::getTotalTime_CPU() const
{
    requireStopped();
    return end_cpu - start_cpu - paused_cpu;
}

long Stopwatch::getLapTime(int n) const
{
    requireLap(n);
    return lap_real(n);
}

long Stopwatch::getLapTime_CPU(int n) const
{
    requireLap(n);
    return lap_cpu(n);
}

long Stopwatch::getLap(int n) const
{
    requireLap(n);
    return lapDuration(lap_real, start_real, n);
}

long Stopwatch::getLap_CPU(int n) const
{
    requireLap(n);
    return lapDuration(lap_cpu, start_cpu, n);
}

std::string Stopwatch::getTimeString(long seconds)
{
    // A negative duration (a calendar clock set back) reads as one with a
    // minus sign; the magnitude in unsigned arithmetic holds every long.
    const unsigned long m = seconds < 0 ? 0UL - static_cast<unsigned long>(seconds)
                                        : static_cast<unsigned long>(seconds);
    // Whole days drop out through the modulo 24: 90061 seconds is 25 h 1 min 1 s and reads
    // 01:01:01.
    const int hours = static_cast<int>(m / 3600 % 24), minutes = static_cast<int>(m % 3600 / 60),
              rest = static_cast<int>(m % 60);
    return std::string(seconds < 0 ? "-" : "") + int2str(hours, 2) + ":" + int2str(minutes, 2) +
           ":" + int2str(rest, 2);
}

std::string Stopwatch::getTimeString_CPU(long ticks)
{
    // Integer division truncates toward zero: 2,500,000 ticks read 00:00:02, and -1,500,000 read
    // -00:00:01.
    return getTimeString(ticks / 1000000);
}

std::string Stopwatch::getTimeString_full(long time)
{
    // asctime's layout, written here: asctime itself shares a static buffer
    // and overruns it beyond the year 9999.
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    // gmtime_r fills the caller's tm and fails when the time cannot be converted; the failure goes
    // to refuse and yields an empty string.
    if (gmtime_r(&t, &tm) == nullptr) {
        refuse("getTimeString_full",
               "time = " + std::to_string(time) + " lies beyond the calendar's years");
        return "";
    }
    std::ostringstream text;
    // The day is blank-padded to width 2 as asctime does; setfill('0') comes after it, so the time
    // fields get leading zeros, and 1900L keeps the year a long.
    text << kDays[tm.tm_wday] << ' ' << kMonths[tm.tm_mon] << ' ' << std::setw(2) << tm.tm_mday
         << ' ' << std::setfill('0') << std::setw(2) << tm.tm_hour << ':' << std::setw(2)
         << tm.tm_min << ':' << std::setw(2) << tm.tm_sec << ' ' << 1900L + tm.tm_year << '\n';
    return text.str();
}

void Stopwatch::printStatus() const
{
    std::ostream &out = std::cout;
    int w = 15;
    if (number_laps >= 2)
        for (int n = 1; n <= number_laps; ++n)
            w = std::max(w, static_cast<int>(lap_label(n).size()));
    const int width = w + 40;
    const std::string stars(width + 2, '*');
    const std::string blanks(width, ' ');
    // A line of the box: the text, blanks up to the right edge, the frame.
    const auto framed = [&](const std::string &text) {
        // Pads so that the text, blanks and frame come to width + 2 characters, the length of the
        // star lines; a longer text gets no padding and pushes the frame out.
        const int fill = width + 1 - static_cast<int>(text.size());
        out << text << std::string(std::max(fill, 0), ' ') << "*" << std::endl;
    };
    // The caller's adjustment is saved and put back at the end, since std::right is forced for the
    // setw columns.
    const std::ios::fmtflags adjust = out.flags() & std::ios::adjustfield;
    out << std::right;

    out << std::endl << stars << std::endl;
    framed("* stopwatch " + name);
    out << stars << std::endl;
    const char *state = running ? "running (" : started ? "stopped (" : "ready (";
    framed("* status: " + std::string(state) + std::to_string(number_laps) + " laps)");
    if (number_laps >= 2) {
        out << "*" << blanks << "*" << std::endl;
        framed("* number         real            CPU");
        out << "* " << std::string(width - 2, '-') << " *" << std::endl;
        // number_laps >= 2 implies started, so getLap and getLap_CPU pass their lap check; CPU
        // durations print as seconds, ticks divided by 1e6.
        for (int n = 1; n <= number_laps; ++n)
            out << "* " << std::setw(6) << n << " " << std::setw(12) << getTimeString(getLap(n))
                << " " << std::setw(13) << std::setprecision(6) << getLap_CPU(n) / 1e6 << "s    "
                << std::setw(w) << lap_label(n) << " *" << std::endl;
        out << "*" << blanks << "*" << std::endl;
    }
    if (started && !running) {
        out << stars << std::endl;
        // Formatted apart so that a wide number moves the frame's blanks, not
        // the frame.
        std::ostringstream cpu;
        cpu.copyfmt(out);
        cpu << std::setw(6) << std::setprecision(3) << getTotalTime_CPU() / 1e6;
        framed("* total: " + getTimeString(getTotalTime()) + " (real), " + cpu.str() + "s (CPU)");
        out << std::setprecision(3);
    }
    out << stars << std::endl << std::endl;
    out.setf(adjust, std::ios::adjustfield);
}
