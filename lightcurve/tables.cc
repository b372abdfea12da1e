#include "lightcurve/tables.h"

#include <CCfits/CCfits>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
// After CCfits: CFITSIO's parser of output names is declared here only, in
// a header without C linkage of its own.
extern "C" {
#include <fitsio2.h>
}
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "orv/fits/fits_exception.h"

void putNumber(std::ostream &out, double x, int width, int precision)
{
    out << std::setw(width) << std::setprecision(precision) << x;
}

namespace {

// Whether a and b round to the same float; numbers beyond the largest float
// (whose cast to float is undefined) count as one of their sign.
bool sameFloat(double a, double b)
{
    constexpr double top = std::numeric_limits<float>::max();
    const bool aBeyond = std::fabs(a) > top, bBeyond = std::fabs(b) > top;
    if (aBeyond || bBeyond)
        return aBeyond && bBeyond && (a > 0) == (b > 0);
    return static_cast<float>(a) == static_cast<float>(b);
}

} // namespace

void putNumber(std::ostream &out, double x, int width, int precision, Kept kept)
{
    if (kept == Kept::asWritten || !std::isfinite(x)) {
        putNumber(out, x, width, precision);
        return;
    }
    // 17 significant digits give every double back; most numbers need
    // fewer, and those that `precision` digits give stay as they were.
    // to_chars and from_chars (printf's %.*g and strtod in the "C" locale)
    // follow no locale: a file written under any locale reads back.
    char text[40];
    char *end = text;
    for (int digits = precision;; ++digits) {
        end =
            std::to_chars(text, text + sizeof text - 1, x, std::chars_format::general, digits).ptr;
        if (digits >= 17)
            break;
        double back = 0;
        // Rounded beyond the doubles: infinite, as strtod reads it (x is
        // not 0, so its digits never round to 0).
        if (std::from_chars(text, end, back).ec == std::errc::result_out_of_range)
            back = std::copysign(std::numeric_limits<double>::infinity(), x);
        if (kept == Kept::asDouble ? back == x : sameFloat(back, x))
            break;
    }
    *end = '\0';
    out << std::setw(width) << text;
}

double magnitudeOf(double flux)
{
    return -2.5 * std::log10(flux / 3060.0);
}

double magnitudeError(double flux, double error)
{
    return std::fabs((magnitudeOf(flux + error) - magnitudeOf(flux - error)) / 2);
}

bool openText(std::ofstream &out, const std::string &name)
{
    out.open(name, std::ios::out | std::ios::trunc);
    // Numbers in the notation of the "C" locale, whatever the program's.
    out.imbue(std::locale::classic());
    if (out.is_open())
        return true;
    std::cerr << "error: cannot open file " << name << kForWriting << std::endl;
    return false;
}

void closeText(std::ofstream &out, const std::string &name)
{
    if (!out.is_open())
        return; // reported when it was opened
    out.close();
    if (out.fail())
        std::cerr << "error: cannot write file " << name << std::endl;
}

void writeColumnLine(std::ostream &out, const char *first, bool with_nchi, bool with_boxval,
                     bool with_filename)
{
    out << first;
    if (with_nchi)
        out << "     nchi   ";
    if (with_boxval)
        out << "   boxval   ";
    if (with_filename)
        out << "             filename               ";
    out << "\n#\n";
}

void writeRows(std::ostream &out, const TextColumns &c, int n)
{
    for (int i = 1; i <= n; ++i) {
        putNumber(out, c.x(i), c.width, c.precision, c.xKept);
        out << "    ";
        putNumber(out, c.flux(i), 10, 8, Kept::asFloat);
        out << "    ";
        putNumber(out, c.error(i), 10, 8, Kept::asFloat);
        out << "  ";
        if (c.with_nchi) {
            putNumber(out, c.nchi(i), 10, 8, Kept::asFloat);
            out << "  ";
        }
        if (c.with_boxval) {
            putNumber(out, c.boxval(i), 10, 8, Kept::asFloat);
            out << "  ";
        }
        if (c.with_filename)
            out << std::setw(34) << c.filename(i) << "  ";
        out << '\n';
    }
}

namespace {

template <class T>
std::vector<T> firstElements(const orv::MArray<double, 1> &a, int n)
{
    std::vector<T> v(n);
    for (int i = 1; i <= n; ++i)
        v[i - 1] = static_cast<T>(a(i));
    return v;
}

// Whether CFITSIO creates the file of exactly this name: no other kind of
// output (standard output, memory), and no template, extension or
// compression given in brackets or parentheses, which CFITSIO would take
// from the name after it has replaced the file of the name's first part.
bool plainFitsName(const std::string &name)
{
    if (name.empty() || name.size() >= FLEN_FILENAME)
        return false;
    char type[FLEN_FILENAME] = "", file[FLEN_FILENAME] = "", templ[FLEN_FILENAME] = "",
         spec[FLEN_FILENAME] = "";
    int status = 0;
    ffourl(const_cast<char *>(name.c_str()), type, file, templ, spec, &status);
    const std::string kind = type;
    return status == 0 && (kind == "file://" || kind == "compressoutfile://") && file == name &&
           templ[0] == '\0' && spec[0] == '\0';
}

// Whether a file of the name may be created, replacing whatever has the
// name: nothing does, or a regular file that may be written. A folder, a
// device or a write-protected file is never removed.
bool replaceable(const std::string &name)
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return errno == ENOENT; // a missing folder on the way fails below
    return S_ISREG(st.st_mode) && access(name.c_str(), W_OK) == 0;
}

} // namespace

BinaryTable::BinaryTable(const std::string &name, const char *failure) : name(name)
{
    try {
        if (plainFitsName(name) && replaceable(name)) {
            // The leading "!" makes CFITSIO replace an existing file instead
            // of opening it for an update.
            fits.reset(
                new CCfits::FITS("!" + name, CCfits::Write, false, std::vector<std::string>()));
        }
    } catch (CCfits::FitsException &) {
    }
    if (!fits)
        throw orv::FitsException("cannot open file " + name + failure);
}

BinaryTable::~BinaryTable()
{
    // CCfits closes the file without a word about what it could not write.
    attempt([this] { fits->flush(); });
}

template <class Step>
void BinaryTable::attempt(Step step)
{
    if (failed)
        return;
    try {
        step();
    } catch (CCfits::FitsException &) {
        failed = true;
        std::cerr << "error: cannot write file " << name << std::endl;
    }
}

void BinaryTable::start(int n)
{
    rows = n;
    attempt([this] {
        const std::vector<std::string> none;
        table = fits->addTable("TABLE_BINARY", 0, none, none, none, CCfits::BinaryTbl, 1);
    });
}

void BinaryTable::put(std::initializer_list<TableColumn> columns)
{
    attempt([&] {
        for (const TableColumn &c : columns)
            table->addColumn(c.wide ? CCfits::Tdouble : CCfits::Tfloat, c.name, 1, "none", -1, 0);
        if (rows == 0)
            return; // nothing to write
        for (const TableColumn &c : columns) {
            CCfits::Column &column = table->column(c.name);
            if (c.wide)
                column.write(firstElements<double>(c.values, rows), 1);
            else
                column.write(firstElements<float>(c.values, rows), 1);
        }
    });
}

void BinaryTable::putCurve(int n, const CurveColumns &c)
{
    start(n);
    put({c.x, {"flux", c.flux}, {"error", c.error}});
    if (c.with_nchi)
        put({{"nchi", c.nchi}});
    if (c.with_boxval)
        put({{"boxval", c.boxval}});
}
