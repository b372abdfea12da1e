#include "lightcurve/tables.h"

#include <CCfits/CCfits>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
// After CCfits: CFITSIO's parser of output names and its gzip compression
// are declared here only, in a header without C linkage of its own.
extern "C" {
#include <fitsio2.h>
}
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "orv/fits/ascio.h"
#include "orv/fits/fits_exception.h"
#include "util/file_replacement.h"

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

// The bytes of a TextFile on their way to its descriptor, in large blocks;
// the first write that fails ends the writing (the stream then writes
// nothing more).
class TextFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd(fd), block(1 << 16)
    {
        setp(block.data(), block.data() + block.size());
    }
    ~Buffer() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // Writes what is left and closes the descriptor; 0, or the errno of the
    // first failure.
    int finish()
    {
        drain();
        if (::close(fd) != 0 && error == 0)
            error = errno;
        fd = -1;
        return error;
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        if (error == 0)
            error = util::writeWhole(fd, pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(block.data(), block.data() + block.size());
        return error == 0;
    }

    int fd;
    int error = 0;
    std::vector<char> block;
};

TextFile::TextFile(const std::string &name) : name(name), out(nullptr)
{
    // Written beside the file it replaces and renamed over it once whole;
    // a device or a pipe is written where it stands.
    const util::FileTarget target = util::writeTarget(name);
    path = target.path;
    int fd = -1;
    if (!target.replace)
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    else // refuses a write-protected file, and makes nothing in a missing folder
        fd = util::createBeside(target.path, temp);
    if (fd < 0)
        throw orv::IOException("cannot open file " + name + kForWriting);
    buffer.reset(new Buffer(fd));
    out.rdbuf(buffer.get());
    out.imbue(std::locale::classic());
}

TextFile::~TextFile()
{
    buffer.reset();
    if (!committed && !temp.empty())
        util::discardBeside(temp);
}

void TextFile::commit()
{
    int error = buffer->finish();
    if (error == 0 && !out)
        error = EIO; // whatever the stream could not write
    if (error == 0 && !temp.empty())
        error = util::replaceWith(temp, path);
    if (error != 0) {
        if (!temp.empty())
            util::discardBeside(temp);
        temp.clear();
        throw orv::IOException("cannot write file " + name);
    }
    committed = true;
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

std::string nameColumn(const std::string &name)
{
    // White space would split the name, "#" cut it as a comment, and a
    // leading quote would be read as one; no column at all would be read
    // as a missing one.
    const auto bare = [&name] {
        if (name.empty() || name[0] == kNameQuote)
            return false;
        for (const char ch : name)
            if (ch == '#' || ch == ' ' || (ch >= '\t' && ch <= '\r') ||
                std::isspace(static_cast<unsigned char>(ch)) != 0)
                return false;
        return true;
    };
    if (bare())
        return name;
    std::string quoted(1, kNameQuote);
    for (const char ch : name) {
        if (ch == kNameQuote || ch == '\\')
            quoted += '\\';
        if (ch == '\n')
            quoted += "\\n";
        else
            quoted += ch;
    }
    return quoted + kNameQuote;
}

void writeRows(std::ostream &out, const TextColumns &c, int n)
{
    // Points of one file share the storage of its name: it is made into a
    // column once for a run of them.
    const std::string *name = nullptr;
    std::string column;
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
        if (c.with_filename) {
            if (&c.filename(i) != name) {
                name = &c.filename(i);
                column = nameColumn(*name);
            }
            out << std::setw(34) << column << "  ";
        }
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

// How CFITSIO takes a name given for a new file.
enum class FitsName {
    other,      // as more than a file name: another kind of output (standard
                // output, memory), or a template, extension or compression
                // in brackets or parentheses, which CFITSIO would take from
                // the name after it has replaced the file of its first part
    plain,      // as the file of exactly this name
    compressed, // as that file, compressed with gzip (a name ending in .gz)
};

FitsName fitsName(const std::string &name)
{
    if (name.empty() || name.size() >= FLEN_FILENAME)
        return FitsName::other;
    char type[FLEN_FILENAME] = "", file[FLEN_FILENAME] = "", templ[FLEN_FILENAME] = "",
         spec[FLEN_FILENAME] = "";
    int status = 0;
    ffourl(const_cast<char *>(name.c_str()), type, file, templ, spec, &status);
    if (status != 0 || file != name || templ[0] != '\0' || spec[0] != '\0')
        return FitsName::other;
    const std::string kind = type;
    return kind == "file://"              ? FitsName::plain
           : kind == "compressoutfile://" ? FitsName::compressed
                                          : FitsName::other;
}

// Reads the whole file fd into data; 0, or the errno of the read that
// failed.
int readAll(int fd, std::vector<char> &data)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got =
            ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

} // namespace

BinaryTable::BinaryTable(const std::string &name, const char *failure) : name(name)
{
    // The table is made under a plain name of its own beside the file it
    // replaces (compressed once complete, where the name asks for it) and
    // renamed over that file by commit. createBeside picks the name and
    // holds it; CFITSIO makes the file anew (the leading "!").
    const FitsName kind = fitsName(name);
    const util::FileTarget target = util::writeTarget(name);
    path = target.path;
    compressed = kind == FitsName::compressed;
    // A folder or a device is never replaced, nor a write-protected file
    // (createBeside refuses it).
    const int fd = kind != FitsName::other && target.replace ? util::createBeside(target.path, temp)
                                                             : -1;
    if (fd >= 0) {
        ::close(fd);
        try {
            if (fitsName(temp) == FitsName::plain)
                fits.reset(
                    new CCfits::FITS("!" + temp, CCfits::Write, false, std::vector<std::string>()));
        } catch (CCfits::FitsException &) {
        }
    }
    if (!fits) {
        if (!temp.empty())
            util::discardBeside(temp);
        throw orv::FitsException("cannot open file " + name + failure);
    }
}

BinaryTable::~BinaryTable()
{
    fits.reset();
    if (!committed && !temp.empty())
        util::discardBeside(temp);
}

void BinaryTable::writeFailed()
{
    fits.reset();
    util::discardBeside(temp);
    temp.clear();
    throw orv::FitsException("cannot write file " + name);
}

template <class Step>
void BinaryTable::attempt(Step step)
{
    try {
        step();
    } catch (CCfits::FitsException &) {
        writeFailed();
    }
}

bool BinaryTable::compress()
{
    const int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> plain;
    int error = readAll(fd, plain);
    // Through the function of CFITSIO's compressed output, into memory:
    // written here, every failure shows.
    std::size_t room = plain.size() / 4 + 1024, length = 0;
    char *packed = static_cast<char *>(std::malloc(room));
    int status = packed != nullptr ? 0 : MEMORY_ALLOCATION;
    if (error == 0 && status == 0)
        compress2mem_from_mem(plain.data(), plain.size(), &packed, &room, std::realloc, &length,
                              &status);
    if (error == 0 && status != 0)
        error = EIO;
    if (error == 0 && ::ftruncate(fd, 0) != 0)
        error = errno;
    if (error == 0)
        error = util::writeWhole(fd, packed, length);
    std::free(packed);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0;
}

void BinaryTable::commit()
{
    attempt([this] { fits->flush(); });
    // Flushed, the file holds the whole table: closing it writes nothing
    // more, which its size confirms.
    const long long size = fits->fitsPointer()->Fptr->logfilesize;
    fits.reset();
    struct stat st;
    if (::stat(temp.c_str(), &st) != 0 || st.st_size != size || (compressed && !compress()) ||
        util::replaceWith(temp, path) != 0)
        writeFailed();
    committed = true;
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
