// Every public call of the light-curve toolbox holds its numeric arguments
// to their domains. A value outside one, among NaN, +inf, -inf, 0, -1,
// 1e-300 and 1e300 (periods whose phases keep no precision, epochs too far
// for them) and 2^31 - 1 (sizes whose work space this machine lacks, or
// whose indices overflow an int), is refused with one line that names the
// argument and the value (or the text that the call has always printed);
// the call gives its failure value and changes nothing: not the light curve
// (every getter, flag and array, and what its writers write), not the
// arrays, seed and outputs passed in, not the files of the current folder,
// not the sequence of the random generator.
//
// One row per call: its arguments inside their domains, and for each
// numeric argument the values outside. A new call joins with one row.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "common/program.h"
#include "common/scratch.h"
#include "lightcurve/Lightcurve.h"
#include "lightcurve/Stopwatch.h"
#include "lightcurve/elliptic.h"
#include "lightcurve/guards.h"
#include "lightcurve/helpers.h"
#include "lightcurve/occultation.h"
#include "lightcurve/random.h"
#include "lightcurve/sorting.h"

using namespace test_common;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The values tried, as a refusal writes them.
struct Value {
    double x;
    const char *text;
};
const Value kValues[] = {
    {kNaN, "nan"}, {kInf, "inf"},      {-kInf, "-inf"},   {0, "0"},
    {-1, "-1"},    {1e-300, "1e-300"}, {1e300, "1e+300"}, {2147483647.0, "2147483647"}};

// Sets of those values, one bit each in the order above.
using Values = unsigned;
constexpr Values kNan = 1, kPlusInf = 2, kMinusInf = 4, kZero = 8, kMinusOne = 16, kTiny = 32,
                 kHuge = 64, kIntMax = 128;
constexpr int kTried = 8;
constexpr Values kNotFinite = kNan | kPlusInf | kMinusInf;
// The values outside "positive and finite", "finite and not negative", and
// a whole number from 1.
constexpr Values kNotPositive = kNotFinite | kZero | kMinusOne;
constexpr Values kNegative = kNotFinite | kMinusOne;
constexpr Values kBelowOne = kZero | kMinusOne;
// Outside "0 or a noise level whose 1/level^2 is finite and above 0".
constexpr Values kNoLevel = kNegative | kTiny | kHuge;
// A period whose phases keep no precision, and an epoch too far for them.
constexpr Values kNoPeriod = kNotPositive | kTiny;
constexpr Values kNoEpoch = kNotFinite | kHuge;

// 2^31 - 1 for a size whose work space at that size, `bytes`, takes more
// than half of this machine's memory (nothing on a machine that has it).
Values beyondMemory(double bytes)
{
    return workSpaceWithin(bytes) ? 0 : kIntMax;
}

const int kPoints = 150;

// The light curves that calls are refused on. A searched one is in every
// state that some call needs (analytic, weighted, folded, with a flux
// without transits and a noise-free one, searched), so a refusal that
// clears a flag shows; a plain one has points and no other state, so a
// refusal that sets a flag shows.
enum class Fixture { searched, plain };

Lightcurve fixture(Fixture kind)
{
    std::vector<double> t, f, e;
    for (int i = 0; i < kPoints; ++i) {
        t.push_back(0.2 * i);
        f.push_back(1 + 0.001 * (i % 7));
        e.push_back(0.002);
    }
    if (kind == Fixture::plain)
        return Lightcurve(arrayOf(t), arrayOf(f), arrayOf(e));
    Lightcurve lc;
    long seed = -11;
    lc.simulate_analytical(2.3, 1.1, 89, 1, 1, 1, 0.3, 0.2, arrayOf(t), 0.002, false, seed);
    lc.boxfitting(60, 1.5, 4, 0.01, 0.1, 0);
    return lc;
}

// A number exactly: its bits, NaN and -0 included.
std::string exactly(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(b));
    return text;
}

// The elements of a, exactly.
std::vector<std::string> exactly(const orv::MArray<double, 1> &a)
{
    std::vector<std::string> v;
    for (double x : valuesOf(a))
        v.push_back(exactly(x));
    return v;
}

// The names in the current folder.
std::set<std::string> filesHere()
{
    std::set<std::string> names;
    if (DIR *d = opendir(".")) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Folders for the calls: the current folder of every call, emptied before
// it, and one for the state written out.
struct Folders {
    ScratchDir calls, record;
};

// What a call may change. The current folder holds one light-curve file to
// read.
struct Subject {
    const Folders &folders;
    InDir here{folders.calls.path()};
    Lightcurve lc;
    Stopwatch watch{"sw"};
    long seed = -3;
    double out[2] = {7, 8}; // output arguments
    // Arrays passed in, with their elements when passed.
    std::vector<std::pair<orv::MArray<double, 1>, std::vector<std::string>>> passed;

    Subject(const Folders &f, Fixture kind) : folders(f), lc(fixture(kind))
    {
        for (const std::string &name : filesHere())
            std::remove(name.c_str());
        spit("curve.txt", "1 1 0.01\n2 1.01 0.01\n3 0.99 0.01\n");
        watch.start();
        watch.lap("a");
    }
    orv::MArray<double, 1> pass(const orv::MArray<double, 1> &a)
    {
        passed.emplace_back(a, exactly(a));
        return a;
    }
    // Times of a simulation, and their noise levels.
    orv::MArray<double, 1> times() { return pass(doubles({0, 0.7, 1.1, 2.5})); }
    orv::MArray<double, 1> levels() { return pass(doubles({0.002, 0.002, 0.001, 0.003})); }
};

template <class T>
void record(std::vector<std::string> &state, const std::string &name, const orv::MArray<T, 1> &a)
{
    state.push_back(name + " indices " + std::to_string(a.firstIndex(1)) + ".." +
                    std::to_string(a.lastIndex(1)));
    for (int i = a.firstIndex(1); i <= a.lastIndex(1); ++i) {
        std::ostringstream s;
        if constexpr (std::is_same_v<T, double>)
            s << exactly(a(i));
        else
            s << a(i);
        state.push_back(name + "(" + std::to_string(i) + ") " + s.str());
    }
}

// Everything the public calls tell of the subject: the light curve's
// getters and writers, the seed, the outputs and the files of its folder.
std::vector<std::string> stateOf(Subject &s)
{
    std::vector<std::string> state;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Lightcurve &lc = s.lc;
    for (double x :
         {double(lc.getLength()), lc.getPeriod(), lc.getTau(), lc.getT0(), lc.getSNR(),
          lc.getDrop(), double(lc.isFolded()), double(lc.isWeighted()), double(lc.isBoxfitted()),
          double(lc.getNumber_transit_points()), double(lc.getNumber_transit_box()),
          double(lc.getNumber_transits()), double(lc.getNumber_box()), lc.getRms_removed()})
        state.push_back(exactly(x));
    for (int i = 1; i <= lc.getSDE().length(1); ++i)
        for (double x : {lc.getT0_box(i), lc.getTau_box(i), lc.getDrop_box(i), lc.getSNR_box(i),
                         double(lc.getNumber_box(i, 1))})
            state.push_back("peak " + std::to_string(i) + " " + exactly(x));
    record(state, "jd", lc.getJD());
    record(state, "flux", lc.getFlux());
    record(state, "error", lc.getError());
    record(state, "nchi", lc.getNchi());
    record(state, "boxval", lc.getBoxval());
    record(state, "phase", lc.getPhase());
    record(state, "phased flux", lc.getPhased_Flux());
    record(state, "phased error", lc.getPhased_Error());
    record(state, "phased nchi", lc.getPhased_Nchi());
    record(state, "phased boxval", lc.getPhased_Boxval());
    record(state, "sde", lc.getSDE());
    record(state, "period_box", lc.getPeriod_box());
    record(state, "filename", lc.getFilename());
    record(state, "phased filename", lc.getPhased_Filename());
    record(state, "points per transit", lc.getPoints_per_transit());
    // The writers show what no getter does: the flux without transits, the
    // noise-free flux, the spectrum, the model's parameters and noise.
    const std::string file = s.folders.record.file("state.txt");
    s.lc.write(file, true, true, true, true);
    s.lc.write_removed(file + "r", false, false);
    s.lc.write_nonoise(file + "n", false, false);
    s.lc.write_SR(file + "s", false);
    s.lc.write_folded(file + "f", true, true, true, false);
    for (const std::string &f : {file, file + "r", file + "n", file + "s", file + "f"})
        state.push_back(slurp(f));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // The stopwatch's state, laps and readings, as its status box shows them.
    testing::internal::CaptureStdout();
    s.watch.printStatus();
    state.push_back(testing::internal::GetCapturedStdout());
    state.push_back("seed " + std::to_string(s.seed));
    state.push_back("out " + exactly(s.out[0]) + " " + exactly(s.out[1]));
    for (const std::string &name : filesHere())
        state.push_back("file " + name + ": " + slurp(name));
    return state;
}

// What a call gives back, as text.
std::string number(double x)
{
    std::ostringstream s;
    s.precision(17);
    s << x;
    return s.str();
}
const std::string kVoid = "void";
std::string rows(const orv::MArray<double, 2> &table)
{
    return std::to_string(table.length(1)) + " x " + std::to_string(table.length(2));
}

using Args = std::vector<double>;
// The refusal a call has always printed, from its arguments and the text of
// the value refused.
using Message = std::function<std::string(const Args &, const std::string &value)>;

struct Argument {
    std::string name;
    Values outside;
    Message message = nullptr; // none: "error: <call>: <name> = <value> ...!"
};

struct Row {
    std::string call;
    Args valid; // one per argument, inside its domain
    std::vector<Argument> arguments;
    std::function<std::string(Subject &, const Args &)> run; // the result as text
    std::string failure = kVoid;
    bool throws = false;   // a refusal throws (std::logic_error: a Stopwatch misuse)
    bool plainToo = false; // refused on a plain light curve too (see Fixture)
};

// The row, refused on a plain light curve as well: a call that needs no
// state beyond points.
Row alsoPlain(Row row)
{
    row.plainToo = true;
    return row;
}

// The run of a call that returns nothing.
std::function<std::string(Subject &, const Args &)>
act(std::function<void(Subject &, const Args &)> call)
{
    return [call](Subject &s, const Args &a) {
        call(s, a);
        return kVoid;
    };
}

// The same numbers as a stream writes them by default.
std::string streamed(double x)
{
    std::ostringstream s;
    s << x;
    return s.str();
}

Message partText(const std::string &text)
{
    return [text](const Args &, const std::string &) { return text; };
}

const Message kLapOutOfRange = [](const Args &, const std::string &value) {
    return "stopwatch sw: lap out of range (" + value + "), only 1 laps taken!";
};

// The arguments of add_analytical and simulate_analytical: a planet of one
// Jupiter radius every 2.3 days around a star like the sun.
const Args kPlanet = {2.3, 1.1, 89, 1, 1, 1, 0.3, 0.2};
std::vector<Argument> planetArguments()
{
    return {{"period", kNotPositive | kTiny},         {"t0", kNoEpoch},
            {"inclination", kNegative | kHuge},       {"m_star", kNotPositive | kTiny},
            {"r_star", kNotPositive | kTiny | kHuge}, {"r_planet", kNotPositive | kHuge},
            {"gamma1", kNotFinite | kHuge},           {"gamma2", kNotFinite | kHuge}};
}
Args with(Args a, std::initializer_list<double> more)
{
    a.insert(a.end(), more);
    return a;
}
std::vector<Argument> with(std::vector<Argument> a, std::initializer_list<Argument> more)
{
    a.insert(a.end(), more);
    return a;
}

// The arguments of the box-shaped simulations.
const Args kBox = {2.3, 1.1, 0.05, 0.01};
const std::vector<Argument> kBoxArguments = {
    {"period", kNoPeriod}, {"t0", kNoEpoch}, {"q", kNegative | kHuge}, {"depth", kNotFinite}};

// A whole-number argument (the values tried for one are whole).
int in(double x)
{
    return static_cast<int>(x);
}

// An indexed getter of the light curve, whose index is the one argument;
// -1 when refused.
Row indexed(const std::string &call, const std::vector<Argument> &index,
            std::function<double(Lightcurve &, int)> get)
{
    return {call,
            {1},
            index,
            [get](Subject &s, const Args &a) { return number(get(s.lc, in(a[0]))); },
            "-1"};
}

std::vector<Row> table()
{
    const std::vector<Argument> c = {{"c", kBelowOne | kIntMax}};
    const std::vector<Argument> i = {{"i", kBelowOne | kIntMax}};
    const std::vector<Argument> kappa = {{"kappa", kNan | kMinusInf | kZero | kMinusOne}};
    const std::vector<Argument> fold = {{"P", kNoPeriod}, {"T", kNoEpoch}};
    // The sums of 2^31 - 1 phase bins.
    const Values bins = beyondMemory(152 * 2147483648.0);
    const std::vector<Argument> k = {{"k", kNotFinite | kHuge}};
    const std::vector<Argument> occultation = {{"p", kNotPositive},
                                               {"z", kNan | kMinusInf | kMinusOne},
                                               {"gamma1", kNotFinite | kHuge},
                                               {"gamma2", kNotFinite | kHuge}};
    const std::vector<Argument> lap = {{"n", kBelowOne | kIntMax, kLapOutOfRange}};
    const auto rfText = partText("invalid arguments in rf\n");
    const auto rcText = partText("invalid arguments in rc\n");
    const Message rjText = [](const Args &a, const std::string &) {
        return streamed(a[0]) + " " + streamed(a[1]) + " " + streamed(a[2]) +
               "\ninvalid arguments in rj\n";
    };
    return {
        // ---- Lightcurve: accessors, editing
        indexed("getSDE", i, [](Lightcurve &lc, int n) { return lc.getSDE(n); }),
        indexed("getPeriod_box", i, [](Lightcurve &lc, int n) { return lc.getPeriod_box(n); }),
        indexed("getDrop_box", i, [](Lightcurve &lc, int n) { return lc.getDrop_box(n); }),
        indexed("getT0_box", i, [](Lightcurve &lc, int n) { return lc.getT0_box(n); }),
        indexed("getTau_box", i, [](Lightcurve &lc, int n) { return lc.getTau_box(n); }),
        indexed("getPoints_per_transit", i,
                [](Lightcurve &lc, int n) { return lc.getPoints_per_transit(n); }),
        {"blend", {0.5}, {{"c", kNegative | kHuge}}, act([](Subject &s, const Args &a) {
             s.lc.blend(a[0]);
         })},
        alsoPlain({"scale",
                   {2},
                   {{"s", kNotFinite | kZero | kTiny | kHuge}},
                   act([](Subject &s, const Args &a) { s.lc.scale(a[0]); })}),
        alsoPlain({"manipulate",
                   {1, 0.5},
                   {{"n", kBelowOne | kIntMax,
                     [](const Args &, const std::string &v) {
                         return "error: number(" + v + ") out of range (1," +
                                std::to_string(kPoints) + ")!\n";
                     }},
                    {"x", kNotFinite}},
                   act([](Subject &s, const Args &a) { s.lc.manipulate(in(a[0]), a[1]); })}),
        alsoPlain({"remove_point", {3}, {{"n", kBelowOne}}, act([](Subject &s, const Args &a) {
                       s.lc.remove_point(in(a[0]));
                   })}),
        alsoPlain({"convert2mag", {0}, {{"z", kNotFinite}}, act([](Subject &s, const Args &a) {
                       s.lc.convert2mag(a[0]);
                   })}),
        // ---- folding
        alsoPlain({"fold", {2.3, 1.1}, fold, act([](Subject &s, const Args &a) {
                       s.lc.fold(a[0], a[1]);
                   })}),
        alsoPlain(
            {"fold", {2.3}, {fold[0]}, act([](Subject &s, const Args &a) { s.lc.fold(a[0]); })}),
        alsoPlain({"fold_quick", {2.3, 1.1}, fold, act([](Subject &s, const Args &a) {
                       s.lc.fold_quick(a[0], a[1]);
                   })}),
        alsoPlain({"fold_quick", {2.3}, {fold[0]}, act([](Subject &s, const Args &a) {
                       s.lc.fold_quick(a[0]);
                   })}),
        {"binning_phased", {20}, {{"N", kBelowOne | bins}}, act([](Subject &s, const Args &a) {
             s.lc.binning_phased(in(a[0]));
         })},
        // ---- box search
        alsoPlain({"boxfitting",
                   {50, 1.5, 4, 0.01, 0.1, 0},
                   {{"nf", kBelowOne | kIntMax},
                    {"pshort", kNoPeriod},
                    {"plong", kNoPeriod},
                    {"qmin", kNegative | kHuge},
                    {"qmax", kNotPositive | kTiny | kHuge},
                    {"nbins", kMinusOne | beyondMemory(296 * 2147483648.0)}},
                   act([](Subject &s, const Args &a) {
                       s.lc.boxfitting(in(a[0]), a[1], a[2], a[3], a[4], in(a[5]));
                   })}),
        {"getNumber_box",
         {1, 1},
         {c[0], {"K", kMinusOne}},
         [](Subject &s, const Args &a) { return number(s.lc.getNumber_box(in(a[0]), in(a[1]))); },
         "-1"},
        indexed("getNumber_transit_box", c,
                [](Lightcurve &lc, int n) { return lc.getNumber_transit_box(n); }),
        indexed("getNchi_box", c, [](Lightcurve &lc, int n) { return lc.getNchi_box(n); }),
        indexed("getSNR_box", c, [](Lightcurve &lc, int n) { return lc.getSNR_box(n); }),
        // ---- masking and clipping
        alsoPlain({"maskTransit",
                   {2.3, 1.1, 0.05},
                   with(fold, {{"q", kNegative}}),
                   act([](Subject &s, const Args &a) { s.lc.maskTransit(a[0], a[1], a[2]); })}),
        alsoPlain({"clipping",
                   {3},
                   kappa,
                   [](Subject &s, const Args &a) { return number(s.lc.clipping(a[0])); },
                   "0"}),
        alsoPlain({"error_clipping",
                   {3},
                   kappa,
                   [](Subject &s, const Args &a) { return number(s.lc.error_clipping(a[0])); },
                   "0"}),
        // ---- red noise
        alsoPlain({"analyze_rednoise2",
                   {0.5},
                   {{"W", kNotPositive | kHuge}},
                   [](Subject &s, const Args &a) { return rows(s.lc.analyze_rednoise2(a[0])); },
                   "0 x 4"}),
        alsoPlain({"analyze_rednoise",
                   {2, 3, 2},
                   {{"L", kNotPositive},
                    {"N", kBelowOne | beyondMemory(16 * 2147483647.0)},
                    {"M", kBelowOne}},
                   [](Subject &s, const Args &a) {
                       return rows(s.lc.analyze_rednoise(a[0], in(a[1]), in(a[2])));
                   },
                   "0 x 2"}),
        {"analyse_rednoise", {0.5}, {{"D", kNotPositive}}, act([](Subject &s, const Args &a) {
             s.lc.analyse_rednoise(a[0]);
         })},
        // ---- simulations and noise
        // (Levels given point by point are the points' errors: data, not
        // arguments with a domain.)
        alsoPlain({"simulate", kBox, kBoxArguments, act([](Subject &s, const Args &a) {
                       s.lc.simulate(a[0], a[1], a[2], a[3], s.times(), s.levels(), s.seed);
                   })}),
        alsoPlain({"simulate", with(kBox, {0.2}), with(kBoxArguments, {{"percent", kNoLevel}}),
                   act([](Subject &s, const Args &a) {
                       s.lc.simulate(a[0], a[1], a[2], a[3], s.times(), a[4], s.seed);
                   })}),
        alsoPlain({"simulate", with(kBox, {0.2, 3, 50}),
                   with(kBoxArguments, {{"percent", kNoLevel},
                                        {"periods", kBelowOne},
                                        {"n", kBelowOne | beyondMemory(150 * 2147483647.0)}}),
                   act([](Subject &s, const Args &a) {
                       s.lc.simulate(a[0], a[1], a[2], a[3], a[4], in(a[5]), in(a[6]), s.seed);
                   })}),
        alsoPlain(
            {"simulate_noise", {0.002}, {{"sigma", kNoLevel}}, act([](Subject &s, const Args &a) {
                 s.lc.simulate_noise(s.times(), a[0], s.seed);
             })}),
        alsoPlain({"add_whitenoise", {0.002}, {{"s", kNoLevel}}, act([](Subject &s, const Args &a) {
                       s.lc.add_whitenoise(a[0], s.seed);
                   })}),
        alsoPlain({"add_rednoise",
                   {0.001, 1, 0.5},
                   {{"amplitude[2]", kNotFinite | kHuge},
                    {"omega[2]", kNotFinite | kHuge},
                    {"phase[2]", kNotFinite | kHuge}},
                   act([](Subject &s, const Args &a) {
                       s.lc.add_rednoise(s.pass(doubles({0.002, a[0]})), s.pass(doubles({3, a[1]})),
                                         s.pass(doubles({0, a[2]})), s.seed);
                   })}),
        // ---- analytic transits
        alsoPlain({"add_analytical", kPlanet, planetArguments(), act([](Subject &s, const Args &a) {
                       s.lc.add_analytical(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], false,
                                           s.seed);
                   })}),
        alsoPlain(
            {"simulate_analytical", kPlanet, planetArguments(), act([](Subject &s, const Args &a) {
                 s.lc.simulate_analytical(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], s.times(),
                                          s.levels(), true, s.seed);
             })}),
        alsoPlain({"simulate_analytical", with(kPlanet, {0.002}),
                   with(planetArguments(), {{"error", kNoLevel}}),
                   act([](Subject &s, const Args &a) {
                       s.lc.simulate_analytical(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                s.times(), a[8], false, s.seed);
                   })}),
        // ---- files
        alsoPlain({"read",
                   {0, 0, 0},
                   {{"nchi_column", kMinusOne},
                    {"boxval_column", kMinusOne},
                    {"filename_column", kMinusOne}},
                   act([](Subject &s, const Args &a) {
                       s.lc.read("curve.txt", false, in(a[0]), in(a[1]), in(a[2]));
                   })}),
        {"write_boxed",
         {1, 0},
         {c[0], {"bins", kMinusOne | bins}},
         act([](Subject &s, const Args &a) {
             s.lc.write_boxed("boxed.txt", in(a[0]), false, true, true, true, in(a[1]), true);
         })},
        {"write_boxed_binary",
         {1, 0},
         {c[0], {"bins", kMinusOne | bins}},
         act([](Subject &s, const Args &a) {
             s.lc.write_boxed_binary("boxed.fits", in(a[0]), false, true, true, true, in(a[1]),
                                     true);
         })},
        // ---- Stopwatch: misuse throws
        {"getLapTime",
         {1},
         lap,
         [](Subject &s, const Args &a) { return number(s.watch.getLapTime(in(a[0]))); },
         "",
         true},
        {"getLapTime_CPU",
         {1},
         lap,
         [](Subject &s, const Args &a) { return number(s.watch.getLapTime_CPU(in(a[0]))); },
         "",
         true},
        {"getLap",
         {1},
         lap,
         [](Subject &s, const Args &a) { return number(s.watch.getLap(in(a[0]))); },
         "",
         true},
        {"getLap_CPU",
         {1},
         lap,
         [](Subject &s, const Args &a) { return number(s.watch.getLap_CPU(in(a[0]))); },
         "",
         true},
        // ---- helpers
        {"julian",
         {2000, 3, 1, 6, 30, 36},
         {{"year", 0},
          {"month", kBelowOne},
          {"day", kBelowOne},
          {"hour", kMinusOne},
          {"minute", kMinusOne},
          {"second", kNegative | kHuge}},
         [](Subject &, const Args &a) {
             return number(julian(in(a[0]), in(a[1]), in(a[2]), in(a[3]), in(a[4]), a[5]));
         },
         "nan"},
        {"julian",
         {2000, 3, 1, 6.5},
         {{"year", 0}, {"month", kBelowOne}, {"day", kBelowOne}, {"hours", kNegative | kHuge}},
         [](Subject &, const Args &a) {
             return number(julian(in(a[0]), in(a[1]), in(a[2]), a[3]));
         },
         "nan"},
        {"PixelToradec",
         {10, 20, 150, 60, 512, 400, -2.8e-4, 2.8e-4},
         {{"x", kNotFinite},
          {"y", kNotFinite | kHuge},
          {"ra0", kNotFinite},
          {"dec0", kNotFinite | kHuge},
          {"x0", kNotFinite},
          {"y0", kNotFinite | kHuge},
          {"sx", kNotFinite | kZero},
          {"sy", kNotFinite | kZero | kMinusOne | kHuge}},
         act([](Subject &s, const Args &a) {
             PixelToradec(s.out[0], s.out[1], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
         })},
        {"radecToPixel",
         {150.1, 60.1, 150, 60, 512, 400, -2.8e-4, 2.8e-4},
         {{"ra", kNotFinite},
          {"dec", kNotFinite | kHuge},
          {"ra0", kNotFinite},
          {"dec0", kNotFinite | kHuge},
          {"x0", kNotFinite},
          {"y0", kNotFinite},
          {"sx", kNotFinite | kZero},
          {"sy", kNotFinite | kZero}},
         act([](Subject &s, const Args &a) {
             radecToPixel(a[0], a[1], s.out[0], s.out[1], a[2], a[3], a[4], a[5], a[6], a[7]);
         })},
        {"flux2mag",
         {30.6},
         {{"flux", kNotPositive}},
         [](Subject &, const Args &a) { return number(flux2mag(a[0])); },
         "nan"},
        {"wait_seconds", {0}, {{"n", kMinusOne}}, act([](Subject &, const Args &a) {
             wait_seconds(static_cast<long>(a[0]));
         })},
        // ---- elliptic integrals and occultation
        {"rf_",
         {1, 2, 3},
         {{"x", kNegative | kHuge, rfText},
          {"y", kNegative | kHuge, rfText},
          {"z", kNegative | kHuge, rfText}},
         [](Subject &, const Args &a) { return number(rf_(a[0], a[1], a[2])); },
         "nan"},
        {"rc_",
         {1, 2},
         {{"x", kNegative | kHuge, rcText}, {"y", kNotFinite | kZero | kHuge, rcText}},
         [](Subject &, const Args &a) { return number(rc_(a[0], a[1])); },
         "nan"},
        {"rj_",
         {1, 2, 3, 4},
         {{"x", kNegative | kHuge, rjText},
          {"y", kNegative | kHuge, rjText},
          {"z", kNegative | kHuge, rjText},
          {"p", kNotFinite | kZero | kTiny | kHuge, rjText}},
         [](Subject &, const Args &a) { return number(rj_(a[0], a[1], a[2], a[3])); },
         "nan"},
        {"ellk_", {0.5}, k, [](Subject &, const Args &a) { return number(ellk_(a[0])); }, "nan"},
        {"ellec_", {0.5}, k, [](Subject &, const Args &a) { return number(ellec_(a[0])); }, "nan"},
        {"occultation_exact",
         {0.1, 0.5, 0.3, 0.2},
         occultation,
         [](Subject &, const Args &a) { return number(occultation_exact(a[0], a[1], a[2], a[3])); },
         "nan"},
        {"occultation_small",
         {0.1, 0.5, 0.3, 0.2},
         occultation,
         [](Subject &, const Args &a) { return number(occultation_small(a[0], a[1], a[2], a[3])); },
         "nan"},
        // ---- sorting
        {"sortingSources",
         {3},
         {{"n", kMinusOne | kIntMax}},
         [](Subject &s, const Args &a) {
             const auto order = sortingSources(s.pass(doubles({3, 1, 2, 5, 4})), in(a[0]));
             return std::to_string(order.size());
         },
         "1"},
        {"intvector",
         {1, 10},
         {{"nl", kMinusOne}, {"nh", kMinusOne}},
         [](Subject &, const Args &a) {
             int *v = intvector(static_cast<long>(a[0]), static_cast<long>(a[1]));
             free_intvector(v, 0, 0);
             return std::string(v == nullptr ? "null" : "a vector");
         },
         "null"},
        {"integ",
         {3},
         {{"n", kMinusOne}},
         [](Subject &, const Args &a) {
             const double f[] = {1, 2, 3}, x[] = {0, 1, 2};
             return number(integ(f, 1, x, 1, static_cast<orv::index_t>(a[0])));
         },
         "nan"},
    };
}

// Output of a call on standard output and standard error.
std::string printed(const std::function<void()> &call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

// The second draw of the sequence that the seed -9 starts.
double secondDraw()
{
    long seed = -9;
    ran3(seed);
    return ran3(seed);
}

void expectRefused(const Folders &folders, Fixture kind, const Row &row, std::size_t k,
                   const Value &value)
{
    const Argument &arg = row.arguments[k];
    Args args = row.valid;
    args[k] = value.x;
    SCOPED_TRACE(row.call + ": " + arg.name + " = " + value.text +
                 (kind == Fixture::plain ? " (plain light curve)" : ""));
    Subject s(folders, kind);
    const std::vector<std::string> before = stateOf(s);
    const double next = secondDraw();
    long restart = -9;
    ran3(restart);
    std::string result, thrown;
    const std::string out = printed([&] {
        if (!row.throws) {
            result = row.run(s, args);
            return;
        }
        try {
            row.run(s, args);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error &e) {
            thrown = e.what();
        }
    });
    long going = 1;
    EXPECT_EQ(next, ran3(going)) << "the random generator drew";

    if (!row.throws) {
        EXPECT_EQ(row.failure, result);
    }
    if (row.throws) {
        // The one line is the exception's; nothing is printed.
        EXPECT_EQ(arg.message(args, value.text), thrown);
        EXPECT_EQ("", out);
    } else if (arg.message) {
        EXPECT_EQ(arg.message(args, value.text), out);
    } else {
        EXPECT_EQ(0u, out.find("error: " + row.call + ": ")) << out;
        EXPECT_NE(std::string::npos, out.find(arg.name + " = " + value.text)) << out;
        EXPECT_EQ(out.size() - 1, out.find('\n')) << "not one line: " << out;
    }
    EXPECT_EQ(before, stateOf(s));
    for (const auto &[array, elements] : s.passed)
        EXPECT_EQ(elements, exactly(array)) << "an array passed in changed";
}

class ArgumentDomains : public testing::TestWithParam<Row> {};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.call;
}

TEST_P(ArgumentDomains, EachValueOutsideIsRefusedAndChangesNothing)
{
    const Folders folders;
    const Row &row = GetParam();
    for (const Fixture kind : {Fixture::searched, Fixture::plain})
        if (kind == Fixture::searched || row.plainToo)
            for (std::size_t k = 0; k < row.arguments.size(); ++k)
                for (int v = 0; v < kTried; ++v)
                    if (row.arguments[k].outside & (1u << v))
                        expectRefused(folders, kind, row, k, kValues[v]);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(EveryPublicCall, ArgumentDomains, testing::ValuesIn(table()),
                         [](const testing::TestParamInfo<Row> &info) {
                             return info.param.call + "_" + std::to_string(info.index);
                         });
