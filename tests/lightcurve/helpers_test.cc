#include "lightcurve/helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <string>

TEST(Julian, KnownDates)
{
    struct Case {
        int year, month, day, hour, minute;
        double second, jd;
    };
    const Case cases[] = {
        {2000, 1, 1, 12, 0, 0, 2451545.0},   // epoch J2000.0
        {1582, 10, 4, 0, 0, 0, 2299159.5},   // last day of the Julian calendar
        {1582, 10, 15, 0, 0, 0, 2299160.5},  // first Gregorian day, the next one
        {1858, 11, 17, 0, 0, 0, 2400000.5},  // modified Julian date 0
        {1970, 1, 1, 0, 0, 0, 2440587.5},    // Unix epoch
        {2024, 2, 29, 18, 0, 0, 2460370.25}, // a leap day
        {2000, 3, 1, 6, 30, 36, 2451604.771250},
        {-4712, 1, 1, 12, 0, 0, 0.0}, // the origin of Julian dates
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(c.jd, julian(c.year, c.month, c.day, c.hour, c.minute, c.second), 1e-6)
            << c.year << "-" << c.month << "-" << c.day;
        EXPECT_NEAR(c.jd,
                    julian(c.year, c.month, c.day, c.hour + c.minute / 60.0 + c.second / 3600.0),
                    1e-6);
    }
    EXPECT_EQ(julian(2011, 7, 14, 12, 0, 0), julian(2011, 7, 14, 12.0));
}

// Days between two dates agree with the C library's calendar arithmetic.
TEST(Julian, DayCountsAgreeWithTimegm)
{
    for (int year = 1600; year <= 2400; year += 7)
        for (int month = 1; month <= 12; ++month) {
            std::tm t{};
            t.tm_year = year - 1900;
            t.tm_mon = month - 1;
            t.tm_mday = 1 + (year + month) % 28;
            const double days = static_cast<double>(timegm(&t)) / 86400.0;
            EXPECT_EQ(2440587.5 + days, julian(year, month, t.tm_mday, 0, 0, 0))
                << year << "-" << month;
        }
}

// Long before the origin of Julian dates (4713 BC) the Julian calendar
// still has its leap year every fourth year: consecutive New Years lie 365 or 366
// days apart, and each leap day is a day of its own.
TEST(Julian, YearLengthsFarBeforeTheOriginOfJulianDates)
{
    for (int year = -9000; year <= -4000; ++year) {
        const bool leap = year % 4 == 0;
        EXPECT_EQ(leap ? 366 : 365, julian(year + 1, 1, 1, 0.0) - julian(year, 1, 1, 0.0)) << year;
        if (leap) {
            EXPECT_EQ(julian(year, 2, 29, 0.0) + 1, julian(year, 3, 1, 0.0)) << year;
        }
    }
}

// Dates that the calendar in use does not have are refused, not carried
// into the next month; those it has are taken.
TEST(Julian, OnlyDatesOfTheCalendarInUse)
{
    const struct {
        int year, month, day;
        const char *refusal; // "" when the date exists
    } cases[] = {
        {1900, 2, 29, "day = 29 must lie within 1..28"}, // Gregorian: no leap year
        {2000, 2, 29, ""},                               // divisible by 400
        {1500, 2, 29, ""},                               // Julian: every fourth year
        {-4, 2, 29, ""},                                 // 5 BC, a Julian leap year
        {2023, 4, 31, "day = 31 must lie within 1..30"},
        {2023, 13, 1, "month = 13 must lie within 1..12"},
        {1582, 10, 5, "day = 5 of October 1582 was left out by the change of calendar"},
        {1582, 10, 14, "day = 14 of October 1582 was left out by the change of calendar"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        double jd = 0;
        testing::internal::CaptureStdout();
        jd = julian(c.year, c.month, c.day, 0, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        if (*c.refusal == '\0') {
            EXPECT_EQ("", out);
            EXPECT_TRUE(std::isfinite(jd));
        } else {
            EXPECT_EQ("error: julian: " + std::string(c.refusal) + "!\n", out);
            EXPECT_TRUE(std::isnan(jd));
        }
    }
    // The day after 28 February 1500 (Julian) is its 29 February.
    EXPECT_EQ(julian(1500, 2, 28, 0.0) + 1, julian(1500, 2, 29, 0.0));
    EXPECT_EQ(julian(1500, 2, 29, 0.0) + 1, julian(1500, 3, 1, 0.0));
    // A leap second is a second of the day before.
    EXPECT_NEAR(julian(2016, 12, 31, 23, 59, 59) + 1 / 86400.0, julian(2016, 12, 31, 23, 59, 60),
                1e-9);
}

TEST(SkyCoordinates, PixelAndSkyInvertEachOther)
{
    const double ra0 = 150.0, dec0 = 60.0, x0 = 512, y0 = 400, sx = -2.8e-4, sy = 2.8e-4;
    for (double x : {1.0, 256.5, 1024.0})
        for (double y : {1.0, 400.0, 800.0}) {
            double ra, dec, bx, by;
            PixelToradec(ra, dec, x, y, ra0, dec0, x0, y0, sx, sy);
            EXPECT_NEAR((y - y0) * sy + dec0, dec, 1e-12);
            EXPECT_NEAR((x - x0) * sx / std::cos(dec * std::acos(-1.0) / 180) + ra0, ra, 1e-9);
            radecToPixel(ra, dec, bx, by, ra0, dec0, x0, y0, sx, sy);
            EXPECT_NEAR(x, bx, 1e-9);
            EXPECT_NEAR(y, by, 1e-9);
        }
}

// A pixel beyond a pole has no right ascension, and a pole no pixel; the
// outputs then keep what they held.
TEST(SkyCoordinates, PolesAndNumbersBeyondDoublesAreRefused)
{
    double ra = 1, dec = 2, x = 3, y = 4;
    const std::string grid = "ra0 = 150, dec0 = 80, x0 = 0, y0 = 0, sx = 0.001, sy = 0.001";
    testing::internal::CaptureStdout();
    PixelToradec(ra, dec, 0, 10000, 150, 80, 0, 0, 0.001, 0.001);  // dec 90
    PixelToradec(ra, dec, 1e308, 0, 150, 80, 0, 0, 1e10, 0.001);   // ra beyond doubles
    radecToPixel(150, -90, x, y, 150, 80, 0, 0, 0.001, 0.001);     // the south pole
    radecToPixel(1e308, 80, x, y, -1e308, 80, 0, 0, 0.001, 0.001); // ra - ra0 beyond doubles
    EXPECT_EQ("error: PixelToradec: x = 0, y = 10000, " + grid +
                  " give dec = 90, ra = 150, not a declination off the poles and a finite right "
                  "ascension!\n"
                  "error: PixelToradec: x = 1e+308, y = 0, ra0 = 150, dec0 = 80, x0 = 0, y0 = 0, "
                  "sx = 1e+10, sy = 0.001 give dec = 80, ra = inf, not a declination off "
                  "the poles and a finite right ascension!\n"
                  "error: radecToPixel: dec = -90 must lie within (-90, 90): a pole has no pixel!\n"
                  "error: radecToPixel: ra = 1e+308, dec = 80, ra0 = -1e+308, dec0 = 80, x0 = 0, "
                  "y0 = 0, sx = 0.001, sy = 0.001 give the pixel (inf, 0), which is not finite!\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(1, ra);
    EXPECT_EQ(2, dec);
    EXPECT_EQ(3, x);
    EXPECT_EQ(4, y);
}

TEST(Flux2mag, ZeroAtTheReferenceFlux)
{
    EXPECT_EQ(0.0, flux2mag(3060));
    EXPECT_NEAR(5.0, flux2mag(30.6), 1e-12);
    EXPECT_NEAR(-2.5, flux2mag(30600), 1e-12);
}

// Measures the wait itself: it must pass the clock's second after the
// call's second, and sleep rather than spin while it waits.
TEST(WaitSeconds, SleepsPastTheNextSecond)
{
    const std::time_t before = std::time(nullptr);
    const std::clock_t cpu = std::clock();
    wait_seconds(1);
    EXPECT_GE(std::time(nullptr), before + 2);
    EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.5);
    // Refused, returning at once: a wait that has already passed, and one
    // whose end the clock cannot read.
    testing::internal::CaptureStdout();
    wait_seconds(-3);
    wait_seconds(LONG_MAX);
    EXPECT_EQ("error: wait_seconds: n = -3 must be 0 or more!\n"
              "error: wait_seconds: n = 9223372036854775807 ends beyond the clock's range!\n",
              testing::internal::GetCapturedStdout());
}
