// Output helpers of the light-curve files: fixed-width number fields of the
// text tables, text files written whole or not at all, and FITS files of one
// binary table "TABLE_BINARY" written through CCfits, likewise.
#ifndef LIGHTCURVE_TABLES_H
#define LIGHTCURVE_TABLES_H

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

#include "lightcurve/filenames.h"
#include "orv/MArray.h"
#include "util/file_replacement.h"

namespace CCfits {
class FITS;
class Table;
} // namespace CCfits

// Writes x in the general notation with `precision` significant digits,
// right-aligned in `width` characters (printf's %width.precisiong), in
// the notation of the stream's locale (that of a TextFile is the "C" one).
void putNumber(std::ostream &out, double x, int width, int precision);

// What a number written to a text table keeps when it is read back.
enum class Kept {
    asWritten, // `precision` significant digits: phases
    asFloat,   // the same float at least: fluxes, errors, chi and box values
    asDouble,  // the same double: times
};
// The same with as many more significant digits as x needs to read back
// (as read takes it) as the same double, or as a number that rounds
// to the same float as x (beyond the largest float, any number beyond it of
// the same sign), up to the 17 that every double needs: a number that
// `precision` digits give so is written as before. A finite x is written
// in the notation of the "C" locale (a decimal point, no grouping) whatever
// the locale of the program or the stream; a non-finite x as printf writes
// it (nan, inf, -inf), which read takes.
void putNumber(std::ostream &out, double x, int width, int precision, Kept kept);

// flux2mag (helpers.h) without its guard: the writers convert every value
// given, also those of points that do not count, whose magnitudes are then
// not numbers.
double magnitudeOf(double flux);

// An error in magnitudes: half the magnitude difference of flux - error and
// flux + error, a positive number.
double magnitudeError(double flux, double error);

// A text file of a writer, written whole or not at all: under a name of
// its own beside the file it replaces (util::createBeside), renamed into
// place by commit once complete. A file-size limit, or a pipe whose reader
// has gone, fails the write instead of ending the process. A symbolic link stays a link and the file
// it leads to is replaced; a device or a pipe is written where it stands.
// Numbers are written in the notation of the "C" locale, whatever the
// program's locale.
class TextFile {
public:
    // Throws orv::IOException "cannot open file <name> for writing" when the
    // file cannot be made: its folder takes no new file, the name is a
    // folder, or the file it replaces may not be written.
    explicit TextFile(const std::string &name);
    // Removes what was written unless it was committed.
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // Where the writer writes; once a write fails, nothing more is written.
    std::ostream &stream() { return out; }
    // Puts the file in place. Throws orv::IOException "cannot write file
    // <name>" when some of it could not be written (a full disk, a file-size
    // limit); then no part of it is left and the file it would have
    // replaced stays as it was.
    void commit();

private:
    class Buffer;
    std::string name;
    std::string temp; // empty for a device or a pipe
    std::string path; // the file replaced
    std::unique_ptr<Buffer> buffer;
    std::ostream out;
    bool committed = false;
};

// Writes the column line of a text table: `first` (the titles of time or
// phase, flux and error), then the titles of the optional columns switched
// on; then the line "#".
void writeColumnLine(std::ostream &out, const char *first, bool with_nchi, bool with_boxval,
                     bool with_filename);

// The quote of a file name in a text table, which the reader takes
// (orv::AscFile's quote).
inline constexpr char kNameQuote = '"';
// A file name as a column that reads back whole: as it is, or in quotes
// where it is empty, holds white space or "#", or begins with a quote, with
// a backslash before each quote and backslash inside, and a line end as
// "\n" ("night 1/f.fits" as "\"night 1/f.fits\"").
std::string nameColumn(const std::string &name);

// The columns of the rows of a text table: x as %width.precisiong (with
// the digits xKept needs), flux and error as %10.8g, then the optional
// columns switched on: nchi and boxval as %10.8g, file names (nameColumn)
// right-aligned in 34 characters. Flux, error, nchi and boxval read back as
// the same float at least (Kept::asFloat).
struct TextColumns {
    orv::MArray<double, 1> x;
    int width, precision;
    Kept xKept;
    orv::MArray<double, 1> flux, error, nchi, boxval;
    FileNames filename;
    bool with_nchi, with_boxval, with_filename;
};
// Writes rows 1..n.
void writeRows(std::ostream &out, const TextColumns &c, int n);

// One column of a binary table: elements 1..rows of values, stored as double
// when wide is set and as float otherwise.
struct TableColumn {
    std::string name;
    orv::MArray<double, 1> values;
    bool wide = false;
};

// The columns of the binary table of a light curve: x (JD or phase), flux
// and error, then nchi and boxval where switched on.
struct CurveColumns {
    TableColumn x;
    orv::MArray<double, 1> flux, error, nchi, boxval;
    bool with_nchi, with_boxval;
};

// What the refusal of a FITS file says after its name: " for writing", and
// for the folded light curves " fits for writing".
inline const char *const kForWriting = " for writing";
inline const char *const kFitsForWriting = " fits for writing";

// A FITS file holding one binary table, written whole or not at all: under
// a name of its own beside the file it replaces, renamed into place by
// commit once complete, so that a write that fails leaves the earlier file
// as it was. A symbolic link stays a link and the file it leads to is
// replaced. A name that ends in ".gz" is written compressed with gzip, as
// CFITSIO writes it.
class BinaryTable {
public:
    // When the file cannot be created (nor one of that name replaced: a
    // folder, a device, a write-protected file; nor a name that CFITSIO
    // reads as more than a file name, such as "x.fits[1]"), throws
    // orv::FitsException "cannot open file " + name + `failure` before
    // anything is written.
    BinaryTable(const std::string &name, const char *failure);
    // Removes what was written unless it was committed.
    ~BinaryTable();
    BinaryTable(const BinaryTable &) = delete;
    BinaryTable &operator=(const BinaryTable &) = delete;

    // Each step and commit throw orv::FitsException "cannot write file
    // <name>" when the table cannot be written wholly; then no part of it
    // is left and the earlier file stays as it was.

    // Adds the table "TABLE_BINARY", whose columns hold `rows` values.
    void start(int rows);
    // Adds the columns (unit "none"), then writes each from row 1.
    void put(std::initializer_list<TableColumn> columns);
    // Adds the table with `rows` rows of a light curve: x, flux and error
    // first, then nchi and boxval where switched on, each put in turn.
    void putCurve(int rows, const CurveColumns &c);
    // Puts the complete file in place of the earlier one.
    void commit();

private:
    // Runs a step of the writing; a failure throws as above.
    template <class Step>
    void attempt(Step step);
    // Throws the failure to write the file, removing what was written.
    [[noreturn]] void writeFailed();
    // Compresses the complete table in temp with gzip, in place.
    bool compress();

    // CFITSIO's writes fail at a file-size limit instead of ending the
    // process, from the first to the last (closing writes too); made in
    // the call that writes the table and ended there.
    util::HeldWriteSignals held;
    std::string name;
    std::string temp; // beside path, holding the table until commit
    std::string path; // the file replaced
    bool compressed = false;
    bool committed = false;
    std::unique_ptr<CCfits::FITS> fits;
    CCfits::Table *table = nullptr;
    int rows = 0;
};

#endif
