// Stopwatch: elapsed calendar time and processor time of a run, with pauses
// and labelled laps, and a framed status box.
//
// Misuse (starting twice, stopping a stopwatch that does not run, asking for
// results that do not exist yet) throws std::logic_error, whose what() is
// one line that starts with "stopwatch <name>" ("stopwatch sw not
// running!", "stopwatch sw: lap out of range (2), only 1 laps taken!"), and
// changes nothing: the stopwatch stays as it was, and so does the caller's
// process.
#ifndef LIGHTCURVE_STOPWATCH_H
#define LIGHTCURVE_STOPWATCH_H

#include <functional>
#include <string>

#include "orv/MArray.h"

class Stopwatch {
public:
    // A clock reading: calendar time in seconds, or processor time in ticks
    // of 1,000,000 per second.
    using Clock = std::function<long()>;

    // Reads time() and clock().
    explicit Stopwatch(std::string name);
    // Reads the given clocks instead, e.g. to replay recorded readings.
    Stopwatch(std::string name, Clock real, Clock cpu);

    // Back to ready: no laps, all readings 0. Allowed in every state.
    void reset();
    // ready -> running; misuse once started ("stopwatch <name> already in
    // use, reset first!"): a stopped stopwatch starts again after reset.
    void start();
    // Pauses and resumes a running stopwatch; paused time is left out of
    // the totals (not out of the laps). Misuse when not running ("stopwatch
    // <name> not running!"), when paused already ("... already paused!") and
    // when not paused ("... not paused!").
    void pause();
    void resume();
    // Records a lap with the current readings; misuse when not running.
    void lap(std::string label);
    // Records a last lap and stops; an open pause ends here. Misuse when not
    // running.
    void stop(std::string label);

    int getNumberLaps() const;
    // Readings at start (once started: misuse before, "stopwatch <name> not
    // started yet!") and at stop (once stopped: misuse while running,
    // "stopwatch <name> still running!").
    long getStart() const;
    long getStart_CPU() const;
    long getEnd() const;
    long getEnd_CPU() const;
    // Stop minus start minus the time paused (once stopped).
    long getTotalTime() const;
    long getTotalTime_CPU() const;
    // The readings recorded at lap n (once started, n within
    // 1..getNumberLaps()); another n is misuse ("stopwatch <name>: lap out
    // of range (n), only <laps> laps taken!").
    long getLapTime(int n) const;
    long getLapTime_CPU(int n) const;
    // Duration of lap n: since the lap before, or since the start for lap 1.
    long getLap(int n) const;
    long getLap_CPU(int n) const;

    // Seconds as hh:mm:ss; whole days are dropped. Any number: a negative
    // one (a duration across a calendar clock set back) reads -hh:mm:ss.
    static std::string getTimeString(long seconds);
    // Processor ticks as hh:mm:ss of whole seconds (truncated toward 0).
    static std::string getTimeString_CPU(long ticks);
    // A calendar time as UTC in the C library's asctime form, with its
    // closing newline ("Sat Jan  1 12:00:00 2000\n"). A time whose year
    // lies beyond an int's range is refused with one line on standard output
    // ("error: getTimeString_full: time = ...!") and gives "".
    static std::string getTimeString_full(long time);

    // Prints the status box on standard output: name, state, the laps (from
    // two laps on) and, once stopped, the totals. The output precision stays
    // as the last number set it.
    void printStatus() const;

private:
    // Throws std::logic_error with the message.
    [[noreturn]] void fail(const std::string &what) const;
    void requireRunning() const;
    void requireStarted() const;
    void requireStopped() const;
    void requireLap(int n) const;
    void record(long real, long cpu, const std::string &label);

    orv::MArray<long, 1> lap_cpu;
    orv::MArray<long, 1> lap_real;
    orv::MArray<std::string, 1> lap_label;
    long start_cpu = 0;
    long pause_cpu = 0;
    long paused_cpu = 0;
    long end_cpu = 0;
    long start_real = 0;
    long pause_real = 0;
    long paused_real = 0;
    long end_real = 0;
    std::string name;
    int number_laps = 0;
    bool started = false;
    bool running = false;
    bool paused = false;

    Clock real_clock;
    Clock cpu_clock;
};

#endif
