#include "lightcurve/helpers.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include "lightcurve/guards.h"
#include "lightcurve/tables.h"

namespace {

constexpr double kPi = 3.14159265358979;

// Julian date at 0 h of the day.
double julianDay(int year, int month, int day)
{
    const double k = year * 10000.0 + month * 100.0 + day;
    long y = year;
    long m = month;
    if (month <= 2) {
        y = year - 1L;
        m = month + 12L;
    }
    // Gregorian calendar after 4 October 1582, where y is positive; before
    // it the Julian leap days, counted by a division rounded down, as
    // y + 4716 is negative before 4717 BC.
    const long q = y + 4716;
    const long b = k > 15821004.1 ? y / 400 - y / 100 + y / 4 : (q - (q < 0 ? 3 : 0)) / 4 - 1181;
    const long mjd =
        b + (365 * y - 679004) + static_cast<long>(30.6001 * static_cast<double>(m + 1)) + day;
    return static_cast<double>(mjd);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether day `day` of month `month` of `year` exists in the calendar that
// julian uses: the Julian one up to 4 October 1582, the Gregorian one from
// 15 October 1582, which left out the days between.
bool calendarDate(int year, int month, int day)
{
    const char *const call = "julian";
    if (!wholeWithinArgument(call, "month", month, 1, 12))
        return false;
    const bool gregorian =
        year > 1582 || (year == 1582 && (month > 10 || (month == 10 && day > 4)));
    const bool leap =
        gregorian ? year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) : year % 4 == 0;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (!wholeWithinArgument(call, "day", day, 1, days))
        return false;
    if (year == 1582 && month == 10 && day > 4 && day < 15)
        return refuse(call, "day = " + std::to_string(day) +
                                " of October 1582 was left out by the change of calendar");
    return true;
}

} // namespace

double julian(int year, int month, int day, int hour, int minute, double second)
{
    // A leap second reads 60.
    if (!calendarDate(year, month, day) || !wholeWithinArgument("julian", "hour", hour, 0, 23) ||
        !wholeWithinArgument("julian", "minute", minute, 0, 59) ||
        !belowArgument("julian", "second", second, 0, 61))
        return kNaN;
    return julianDay(year, month, day) + hour / 24.0 + minute / 1440.0 + second / 86400.0 +
           2400000.5;
}

double julian(int year, int month, int day, double hours)
{
    if (!calendarDate(year, month, day) || !belowArgument("julian", "hours", hours, 0, 24))
        return kNaN;
    return julianDay(year, month, day) + hours / 24.0 + 2400000.5;
}

namespace {

// The grid of PixelToradec and radecToPixel: every number finite, the
// reference declination within [-90, 90] and scales other than 0 (the
// positions of call's other arguments are checked by the call).
bool gridUsable(const char *call, double ra0, double dec0, double x0, double y0, double sx,
                double sy)
{
    return finiteArgument(call, "ra0", ra0) && withinArgument(call, "dec0", dec0, -90, 90) &&
           finiteArgument(call, "x0", x0) && finiteArgument(call, "y0", y0) &&
           nonZeroArgument(call, "sx", sx) && nonZeroArgument(call, "sy", sy);
}

// Whether a declination has a right-ascension offset: a pole has none.
bool offPoles(double dec)
{
    return dec > -90 && dec < 90;
}

// The position and the grid, for a refusal that involves them all.
std::string onGrid(const std::string &position, double ra0, double dec0, double x0, double y0,
                   double sx, double sy)
{
    return position + ", " + named("ra0", ra0) + ", " + named("dec0", dec0) + ", " +
           named("x0", x0) + ", " + named("y0", y0) + ", " + named("sx", sx) + ", " +
           named("sy", sy);
}

} // namespace

void PixelToradec(double &ra, double &dec, double x, double y, double ra0, double dec0, double x0,
                  double y0, double sx, double sy)
{
    const char *const call = "PixelToradec";
    if (!finiteArgument(call, "x", x) || !finiteArgument(call, "y", y) ||
        !gridUsable(call, ra0, dec0, x0, y0, sx, sy))
        return;
    const double d = (y - y0) * sy + dec0;
    const double r = (x - x0) * sx / std::cos(d * kPi / 180.0) + ra0;
    if (!offPoles(d) || !std::isfinite(r)) {
        refuse(call, onGrid(named("x", x) + ", " + named("y", y), ra0, dec0, x0, y0, sx, sy) +
                         " give dec = " + shown(d) + ", ra = " + shown(r) +
                         ", not a declination off the poles and a finite right ascension");
        return;
    }
    dec = d;
    ra = r;
}

void radecToPixel(double ra, double dec, double &x, double &y, double ra0, double dec0, double x0,
                  double y0, double sx, double sy)
{
    const char *const call = "radecToPixel";
    if (!finiteArgument(call, "ra", ra) ||
        (!offPoles(dec) &&
         !refuse(call, named("dec", dec) + " must lie within (-90, 90): a pole has no pixel")) ||
        !gridUsable(call, ra0, dec0, x0, y0, sx, sy))
        return;
    // The offset in right ascension shrinks by cos(dec) on the sky, as
    // PixelToradec widens it.
    const double px = (ra - ra0) * std::cos(dec * kPi / 180.0) / sx + x0;
    const double py = (dec - dec0) / sy + y0;
    if (!std::isfinite(px) || !std::isfinite(py)) {
        refuse(call, onGrid(named("ra", ra) + ", " + named("dec", dec), ra0, dec0, x0, y0, sx, sy) +
                         " give the pixel (" + shown(px) + ", " + shown(py) +
                         "), which is not finite");
        return;
    }
    x = px;
    y = py;
}

double flux2mag(double flux)
{
    if (!positiveArgument("flux2mag", "flux", flux))
        return kNaN;
    return magnitudeOf(flux);
}

void wait_seconds(long n)
{
    const std::time_t start = std::time(nullptr);
    // The end of the wait must be a time the clock can read.
    if (!leastArgument("wait_seconds", "n", n, 0) ||
        (n >= std::numeric_limits<std::time_t>::max() - 1 - start &&
         !refuse("wait_seconds", "n = " + std::to_string(n) + " ends beyond the clock's range")))
        return;
    const auto wake = std::chrono::system_clock::from_time_t(start + n + 1);
    while (std::time(nullptr) <= start + n) {
        if (std::chrono::system_clock::now() < wake)
            std::this_thread::sleep_until(wake);
        else // the calendar clock was set back meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
