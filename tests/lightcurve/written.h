// What the light-curve writers write: the lines of their files, the data
// rows and their numbers, printf formatting (the independent side of the
// text-layout checks), the refusals of writers called without data, and
// what a writer leaves when it cannot write wholly.
#ifndef TESTS_LIGHTCURVE_WRITTEN_H
#define TESTS_LIGHTCURVE_WRITTEN_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/arrays.h"
#include "common/scratch.h"
#include "common/size_limit.h"
#include "lightcurve/Lightcurve.h"
#include "orv/fits/ascio.h"
#include "orv/fits/fits_exception.h"
#include "printed.h"

// Three points with chi values, file names and box values, the first time
// with more digits than a float holds.
inline Lightcurve three()
{
    Lightcurve lc(test_common::doubles({2453000.123456789, 2453000.5, 2453001.25}),
                  test_common::doubles({1.0, 0.9987654321, 1234.5678}),
                  test_common::doubles({0.001, 0.0015, 2.5}), test_common::doubles({1.5, 0.25, 2}),
                  test_common::strings({"a.fits", "night2/b.fits", "c.fits"}));
    orv::MArray<double, 1> box = lc.getBoxval();
    box(1) = 0.99;
    box(2) = 1;
    box(3) = -0.5;
    return lc;
}

inline std::vector<std::string> linesOf(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that are not comments.
inline std::vector<std::string> dataRows(const std::string &path)
{
    std::vector<std::string> rows;
    for (const std::string &line : linesOf(path))
        if (line[0] != '#')
            rows.push_back(line);
    return rows;
}

// The first count numbers of a line, read by white space.
inline std::vector<double> numbersOf(const std::string &line, int count)
{
    std::istringstream words(line);
    std::vector<double> v(count);
    for (double &x : v)
        words >> x;
    return v;
}

inline std::string format(const char *f, ...)
{
    char text[1024];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// The first of %W.Pg, %W.(P+1)g, ... up to 17 digits whose text keeps(back)
// for the value back that strtod reads from it.
template <class Keeps>
std::string digitsThatKeep(double x, int width, int precision, Keeps keeps)
{
    for (int p = precision;; ++p) {
        const std::string text = format("%*.*g", width, p, x);
        if (p == 17 || keeps(std::strtod(text.c_str(), nullptr)))
            return text;
    }
}

// x as the writers write a time: %W.Pg, or with as many more digits as it
// takes to read back as the same double.
inline std::string asTime(double x, int width, int precision)
{
    return digitsThatKeep(x, width, precision, [x](double back) { return back == x; });
}

// x as they write a flux, an error, a magnitude, a chi or a box value (all of
// a float's range): %W.8g, or with as many more digits as it takes to read
// back as the same float.
inline std::string asFlux(double x, int width = 10)
{
    return digitsThatKeep(x, width, 8, [x](double back) {
        return static_cast<float>(back) == static_cast<float>(x);
    });
}

// What a call prints on standard error.
template <class Call>
std::string printedOnError(Call call)
{
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

// A writer called without what it writes.
struct Refusal {
    std::function<void()> write;
    const char *message;
};

// Each writer prints its refusal on standard output and creates no file.
inline void expectRefusals(const std::vector<Refusal> &cases, const std::string &file)
{
    for (const Refusal &c : cases) {
        EXPECT_EQ(c.message, printed(c.write));
        EXPECT_FALSE(test_common::exists(file)) << c.message;
    }
}

// The names in a folder (without . and ..), sorted.
inline std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The fold of a light curve as it stands: period, epoch, phases and the
// phased fluxes, errors, chi and box values, in full precision.
inline std::string foldState(const Lightcurve &lc)
{
    std::ostringstream s;
    s.precision(17);
    s << lc.isFolded() << ' ' << lc.getPeriod() << ' ' << lc.getT0();
    for (const orv::MArray<double, 1> &a :
         {lc.getPhase(), lc.getPhased_Flux(), lc.getPhased_Error(), lc.getPhased_Nchi(),
          lc.getPhased_Boxval()}) {
        s << '\n';
        for (int i = 1; i <= a.length(1); ++i)
            s << a(i) << ' ';
    }
    return s.str();
}

#endif
