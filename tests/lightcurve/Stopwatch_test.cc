/*
 * Tests Stopwatch with clocks that the test sets by hand, so every reading is known. The tests
 * cover how durations and calendar times are formatted, how laps and pauses add into lap and total
 * times, and how the status box prints and widens. They also check that misuse throws
 * std::logic_error and leaves the stopwatch unchanged. ManualClocks hands the stopwatch two
 * lambdas that read its own fields, so the test moves time forward by calling at() between
 * stopwatch calls. The status text comes from printed() applied to printStatus().
 */
#include "lightcurve/Stopwatch.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "printed.h"

namespace {

// Clocks the test sets by hand: seconds and processor ticks.
struct ManualClocks {
    // The stopwatch reads these through lambdas that capture this, so the ManualClocks object must
    // outlive every stopwatch it makes.
    long real = 0;
    long cpu = 0;
    Stopwatch watch(const std::string &name)
    {
        return Stopwatch(
            name, [this] { return real; }, [this] { return cpu; });
    }
    // Sets both clocks at once. Any stopwatch call that follows reads these two values until the
    // next call to at().
    void at(long seconds, long ticks)
    {
        real = seconds;
        cpu = ticks;
    }
};

std::string status(const Stopwatch &sw)
{
    return printed([&] { sw.printStatus(); });
}

// std::getline drops the piece after a final newline, so status text of the form "\n...\n\n"
// splits into a leading "" and a single trailing "".
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(StopwatchTexts, TimeStrings)
{
    struct Case {
        long seconds;
        const char *text;
    };
    // Hours wrap at 24: 90000 s is 25 h and prints as 01:00:00. 3725 s is 1 h, 2 min and 5 s.
    const Case cases[] = {{3725, "01:02:05"},
                          {0, "00:00:00"},
                          {90000, "01:00:00"},
                          {86399, "23:59:59"},
                          {59, "00:00:59"}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, Stopwatch::getTimeString(c.seconds));
        // The CPU form takes microsecond ticks and drops the fraction, so 3725 s plus 999999 ticks
        // still prints as 01:02:05.
        EXPECT_EQ(c.text, Stopwatch::getTimeString_CPU(c.seconds * 1000000 + 999999));
    }
    // The full form matches asctime of gmtime, so it gives UTC text ending in a newline.
    for (long t : {0L, 946728000L, 1234567890L, 1709251199L}) {
        const std::time_t tt = t;
        EXPECT_EQ(std::asctime(std::gmtime(&tt)), Stopwatch::getTimeString_full(t));
    }
    EXPECT_EQ("Sat Jan  1 12:00:00 2000\n", Stopwatch::getTimeString_full(946728000));
}

TEST(StopwatchTexts, NegativeDurationsAndTimesBeyondTheCalendar)
{
    // A lap across a calendar clock set back lasts less than nothing.
    EXPECT_EQ("-00:00:05", Stopwatch::getTimeString(-5));
    // A negative duration prints as its magnitude with a leading minus sign.
    EXPECT_EQ("-01:02:05", Stopwatch::getTimeString(-3725));
    // -1500000 ticks is -1.5 s, and the fraction is dropped, leaving -00:00:01.
    EXPECT_EQ("-00:00:01", Stopwatch::getTimeString_CPU(-1500000));
    // The largest magnitude: 2^63 seconds are 106751991167300 days and
    // 15:30:08.
    EXPECT_EQ("-15:30:08", Stopwatch::getTimeString(LONG_MIN));
    // LONG_MAX is 2^63 - 1, one second short of the magnitude of LONG_MIN.
    EXPECT_EQ("15:30:07", Stopwatch::getTimeString(LONG_MAX));

    // A year beyond an int has no calendar text.
    std::string text = "x";
    // 2^62 seconds gives a year too large for an int, so the call prints an error and returns an
    // empty string.
    EXPECT_EQ("error: getTimeString_full: time = 4611686018427387904 lies beyond the calendar's "
              "years!\n",
              printed([&] { text = Stopwatch::getTimeString_full(1L << 62); }));
    EXPECT_EQ("", text);
}

TEST(StopwatchTiming, PausesCountInLapsButNotInTotals)
{
    ManualClocks clocks;
    Stopwatch sw = clocks.watch("run");
    clocks.at(1000, 0);
    sw.start();
    clocks.at(1010, 2000000);
    sw.pause();
    clocks.at(1030, 3000000);
    sw.resume();
    clocks.at(1100, 5000000);
    sw.lap("first");
    clocks.at(1150, 7000000);
    sw.pause(); // still open at the stop
    clocks.at(1200, 9000000);
    sw.stop("end");

    EXPECT_EQ(2, sw.getNumberLaps());
    EXPECT_EQ(1000, sw.getStart());
    EXPECT_EQ(0, sw.getStart_CPU());
    EXPECT_EQ(1200, sw.getEnd());
    EXPECT_EQ(9000000, sw.getEnd_CPU());
    // 200 s of wall time minus the pause from 1010 to 1030 and the pause from 1150 to the stop at
    // 1200. The CPU total works the same way: 9M ticks minus 1M and 2M paused.
    EXPECT_EQ(200 - 20 - 50, sw.getTotalTime());
    EXPECT_EQ(9000000 - 1000000 - 2000000, sw.getTotalTime_CPU());
    // Lap times are the clock readings at the end of each lap. Lap durations include pauses: each
    // lap lasts 100 s, and lap 2 includes 50 s of pause.
    EXPECT_EQ(1100, sw.getLapTime(1));
    EXPECT_EQ(9000000, sw.getLapTime_CPU(2));
    EXPECT_EQ(100, sw.getLap(1));
    EXPECT_EQ(100, sw.getLap(2));
    EXPECT_EQ(5000000, sw.getLap_CPU(1));
    EXPECT_EQ(4000000, sw.getLap_CPU(2));

    // reset clears the laps, and after it start is accepted again.
    sw.reset();
    EXPECT_EQ(0, sw.getNumberLaps());
    clocks.at(5000, 0);
    sw.start(); // allowed again after a reset
    EXPECT_EQ(5000, sw.getStart());
}

TEST(StopwatchStatus, FreshBox)
{
    ManualClocks clocks;
    const Stopwatch sw = clocks.watch("t");
    // A fresh stopwatch prints a box 57 characters wide with no total line.
    const std::string star57(57, '*');
    EXPECT_EQ("\n" + star57 + "\n" + "* stopwatch t                                           *\n" +
                  star57 + "\n" + "* status: ready (0 laps)                                *\n" +
                  star57 + "\n\n",
              status(sw));
}

TEST(StopwatchStatus, StoppedWithOneLapShowsTotalsOnly)
{
    KeepPrecision keep;
    ManualClocks clocks;
    Stopwatch sw = clocks.watch("t");
    clocks.at(100, 0);
    sw.start();
    EXPECT_EQ("* status: running (0 laps)                              *", linesOf(status(sw))[4]);
    // 180 s of wall time prints as 00:03:00, and 8000000 ticks as 8s.
    clocks.at(280, 8000000);
    sw.stop("done");
    const std::string star57(57, '*');
    // A stop with no earlier lap makes one lap, and the box shows only the total with no lap
    // table.
    EXPECT_EQ("\n" + star57 + "\n" + "* stopwatch t                                           *\n" +
                  star57 + "\n" + "* status: stopped (1 laps)                              *\n" +
                  star57 + "\n" + "* total: 00:03:00 (real),      8s (CPU)                 *\n" +
                  star57 + "\n\n",
              status(sw));
    EXPECT_EQ(3, std::cout.precision()) << "the total's precision stays in force";
}

TEST(StopwatchStatus, LapTableWidensForLongLabels)
{
    KeepPrecision keep;
    ManualClocks clocks;
    Stopwatch sw = clocks.watch("t");
    clocks.at(0, 0);
    sw.start();
    // Lap 1 is 100 s and 5M ticks, shown as 00:01:40 and 5s. Lap 2 is 3725 s and 250000 ticks,
    // shown as 01:02:05 and 0.25s. Together they give a total of 01:03:45 and 5.25s.
    clocks.at(100, 5000000);
    sw.lap("first");
    clocks.at(3825, 5250000);
    // A 20-character label widens every line of the box from 57 to 62 characters.
    sw.stop("a label of 20 chars.");
    const std::vector<std::string> lines = linesOf(status(sw));
    const std::string star62(62, '*');
    const std::vector<std::string> want = {
        "",
        star62,
        "* stopwatch t                                                *",
        star62,
        "* status: stopped (2 laps)                                   *",
        "*" + std::string(60, ' ') + "*",
        "* number         real            CPU                         *",
        "* " + std::string(58, '-') + " *",
        "*      1     00:01:40             5s                   first *",
        "*      2     01:02:05          0.25s    a label of 20 chars. *",
        "*" + std::string(60, ' ') + "*",
        star62,
        "* total: 01:03:45 (real),   5.25s (CPU)                      *",
        star62,
        "",
    };
    EXPECT_EQ(want, lines);
}

// However wide the processor time prints, the frame stays in place.
TEST(StopwatchStatus, WideProcessorTimesKeepTheFrame)
{
    KeepPrecision keep;
    // CPU readings range from 0.000123 s to about 987654 s, yet every non-empty line stays 57
    // characters wide.
    for (long ticks : {123L, 1234500000L, 987654321000L}) {
        ManualClocks clocks;
        Stopwatch sw = clocks.watch("t");
        sw.start();
        clocks.at(1, ticks);
        sw.stop("x");
        for (const std::string &line : linesOf(status(sw)))
            if (!line.empty()) {
                EXPECT_EQ(57u, line.size()) << line;
            }
    }
}

// Misuse throws std::logic_error with its message and leaves the stopwatch
// (its state, laps and readings) as it was; the process goes on.
TEST(StopwatchMisuse, ThrowsAndChangesNothing)
{
    // none is the step to use when a case needs no step before its misuse.
    const auto none = [](Stopwatch &) {};
    struct Case {
        std::function<void(Stopwatch &)> before, misuse;
        const char *message;
    };
    const Case cases[] = {
        {none, [](Stopwatch &s) { s.start(); }, "stopwatch sw already in use, reset first!"},
        {[](Stopwatch &s) { s.stop("x"); }, [](Stopwatch &s) { s.start(); },
         "stopwatch sw already in use, reset first!"},
        {[](Stopwatch &s) { s.stop("x"); }, [](Stopwatch &s) { s.lap("y"); },
         "stopwatch sw not running!"},
        {[](Stopwatch &s) { s.stop("x"); }, [](Stopwatch &s) { s.pause(); },
         "stopwatch sw not running!"},
        {[](Stopwatch &s) { s.stop("x"); }, [](Stopwatch &s) { s.stop("x"); },
         "stopwatch sw not running!"},
        {[](Stopwatch &s) { s.pause(); }, [](Stopwatch &s) { s.pause(); },
         "stopwatch sw already paused!"},
        {none, [](Stopwatch &s) { s.resume(); }, "stopwatch sw not paused!"},
        {none, [](Stopwatch &s) { s.getEnd(); }, "stopwatch sw still running!"},
        {none, [](Stopwatch &s) { s.getTotalTime_CPU(); }, "stopwatch sw still running!"},
        {[](Stopwatch &s) { s.lap("a"); }, [](Stopwatch &s) { s.getLap(2); },
         "stopwatch sw: lap out of range (2), only 1 laps taken!"},
        {[](Stopwatch &s) { s.lap("a"); }, [](Stopwatch &s) { s.getLapTime_CPU(0); },
         "stopwatch sw: lap out of range (0), only 1 laps taken!"},
        {[](Stopwatch &s) { s.reset(); }, [](Stopwatch &s) { s.getStart(); },
         "stopwatch sw not started yet!"},
        {[](Stopwatch &s) { s.reset(); }, [](Stopwatch &s) { s.getLap(1); },
         "stopwatch sw not started yet!"},
        {[](Stopwatch &s) { s.reset(); }, [](Stopwatch &s) { s.resume(); },
         "stopwatch sw not running!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ManualClocks clocks;
        Stopwatch sw = clocks.watch("sw");
        // The stopwatch starts at 100 s, and the clocks move to 160 s so that any before-step
        // takes new readings.
        clocks.at(100, 5000000);
        sw.start();
        clocks.at(160, 9000000);
        c.before(sw);
        // The status text and the lap count are taken here so that they can be compared after the
        // misuse.
        const std::string kept = status(sw);
        const int laps = sw.getNumberLaps();
        // The clocks jump ahead before the misuse, so any reading the misuse took would show up as
        // a change in the status text.
        clocks.at(3700, 70000000);
        std::string message;
        // Standard output and standard error are both captured to show that the misuse only throws
        // and prints nothing.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            c.misuse(sw);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error &e) {
            message = e.what();
        }
        EXPECT_EQ("",
                  testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.message, message);
        // Every message names the stopwatch it comes from.
        EXPECT_EQ(0u, message.find("stopwatch sw"));
        EXPECT_EQ(kept, status(sw));
        EXPECT_EQ(laps, sw.getNumberLaps());
    }
    // A stopwatch that refused goes on: stopped and read as usual.
    ManualClocks clocks;
    Stopwatch sw = clocks.watch("sw");
    // After a refused second start, the stopwatch still stops normally. It totals 5 s and 2M ticks
    // from its first start.
    sw.start();
    EXPECT_THROW(sw.start(), std::logic_error);
    clocks.at(5, 2000000);
    sw.stop("end");
    EXPECT_EQ(5, sw.getTotalTime());
    EXPECT_EQ(2000000, sw.getTotalTime_CPU());
}
