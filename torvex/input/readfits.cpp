#include "torvex/input/readfits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fitsio.h>
#include <limits>
#include <string>
#include <vector>

namespace {

// A keyword's value as a double, its text as written in *text.  Returns 0
// when it is a number (integer or real), KEY_NO_EXIST when the keyword is
// missing, and another status when it is there but holds no number: the
// library would read a logical T as 1 and a string '300' as 300.
int read_number(fitsfile *f, const char *key, double *value, std::string *text)
{
    int status = 0;
    char written[FLEN_VALUE] = "";
    char type = 0;
    ffgkey(f, key, written, nullptr, &status);
    *text = written;
    if (status == 0 && ffdtyp(written, &type, &status) == 0 && type != 'I' && type != 'F')
        status = BAD_DOUBLEKEY;
    if (status == 0)
        ffgky(f, TDOUBLE, key, value, nullptr, &status);
    if (status)
        ffcmsg(); // the next keyword is still read
    return status;
}

// The library takes an infinity of a floating-point image for an undefined
// pixel too: the pixels it made NaN are read again as they are stored, so
// that an infinity stays one (the output's data section holds the pixels as
// read).
void restore_infinities(fitsfile *f, float *pix, long n, int *status)
{
    constexpr long CHUNK = 1 << 16;
    std::vector<double> raw(static_cast<size_t>(std::min(n, CHUNK)));
    double none = 0; // 0: no check for undefined pixels
    int any = 0;
    for (long first = 0; first < n && *status == 0; first += CHUNK) {
        const long count = std::min(CHUNK, n - first);
        if (!std::any_of(pix + first, pix + first + count, [](float v) { return std::isnan(v); }))
            continue;
        ffgpv(f, TDOUBLE, first + 1, count, &none, raw.data(), &any, status);
        for (long i = 0; i < count && *status == 0; i++)
            if (std::isinf(raw[static_cast<size_t>(i)]))
                pix[first + i] = static_cast<float>(raw[static_cast<size_t>(i)]);
    }
}

// A value as a warning shows it.
std::string shown(double x)
{
    char text[32];
    snprintf(text, sizeof text, "%g", x);
    return text;
}

// The domains of the detector keywords.  A float must hold the value as a
// normal number: beyond its range it becomes inf, below it a subnormal or
// 0, with which an exposure time makes no light at all.
bool positive_float(double x)
{
    return x >= std::numeric_limits<float>::min() && x <= std::numeric_limits<float>::max();
}
bool zero_or_positive_float(double x)
{
    return x == 0 || positive_float(x);
}
bool whole_from_one(double x)
{
    return x >= 1 && x <= std::numeric_limits<float>::max() && x == std::floor(x);
}
const char *const POSITIVE = "a positive number a float can hold (1.18e-38 to 3.4e38)";

// One detector value: its keywords in the order they are tried, its domain
// and the value used when none of them holds a value in it.
struct detector_value {
    const char *what;
    std::vector<const char *> keywords;
    bool (*valid)(double);
    const char *domain;
    float fallback;
};

// The value of the first keyword of d that holds one in its domain, or d's
// default.  The keywords tried before it that are there with another value
// are refused: noted in *refused, when given, with what is used instead.
float read_detector(fitsfile *f, const detector_value &d, std::vector<refused_keyword> *refused)
{
    std::vector<refused_keyword> notes;
    for (const char *key : d.keywords) {
        double x = 0;
        std::string text;
        const int status = read_number(f, key, &x, &text);
        if (status == KEY_NO_EXIST)
            continue;
        if (status == 0 && d.valid(x)) {
            for (refused_keyword &n : notes)
                n.used = "the " + n.what + " " + shown(x) + " of " + key;
            if (refused)
                refused->insert(refused->end(), notes.begin(), notes.end());
            return static_cast<float>(x);
        }
        notes.push_back({key, text.empty() ? "(no value)" : text, d.what, d.domain, ""});
    }
    for (refused_keyword &n : notes)
        n.used = "the default " + shown(d.fallback);
    if (refused)
        refused->insert(refused->end(), notes.begin(), notes.end());
    return d.fallback;
}

// The file exists but cannot be used as a 2-D image: say which file, point
// to the extension syntax when its primary HDU is empty, and end the run
// with CFITSIO's report.
[[noreturn]] void unreadable(const char *name, bool empty_primary, int status)
{
    pfunc("\n-- ERROR: Cannot read %s as a two-dimensional FITS image.\n", name);
    if (empty_primary)
        pfunc("   Its primary HDU holds no image; name the image extension instead,\n"
              "   for example %s[1]\n",
              fits_root(name).c_str());
    printerror(status);
    exit(status); // printerror does not return for a non-zero status
}

// True when the file starts like a FITS file, so that a damaged FITS mask
// is reported instead of being read as a text list.
bool starts_as_fits(const std::string &path)
{
    char head[10] = "";
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    size_t n = fread(head, 1, 9, f);
    fclose(f);
    return n == 9 && std::string(head, 9) == "SIMPLE  =";
}

// A header may claim more pixels than the file holds.  The data segment is
// compared with the file's size before memory for the pixels is asked for,
// and a short file is reported as the library reports a read that meets
// the end of the file.  Tile-compressed images hold their pixels in another
// form and are left to the library.
void check_data_size(fitsfile *f, const char *name, const long naxes[2], int *status)
{
    if (fits_is_compressed_image(f, status) || *status)
        return;
    int bitpix = 0;
    LONGLONG head = 0, data = 0, end = 0;
    ffgidt(f, &bitpix, status);
    ffghadll(f, &head, &data, &end, status);
    if (*status)
        return;
    const LONGLONG bytes = f->Fptr->logfilesize - data;
    const long available = bytes > 0 ? static_cast<long>(bytes / (std::abs(bitpix) / 8)) : 0;
    if (naxes[0] <= available && naxes[1] <= available / naxes[0])
        return;
    *status = READ_ERROR;
    ffpmsg("Error reading data: the file ends before the last pixel of its image:");
    ffpmsg(name);
}

} // namespace

std::string fits_root(const char *name)
{
    int status = 0;
    std::string buf(std::string(name).size() + 1, '\0');
    ffrtnm(const_cast<char *>(name), &buf[0], &status);
    if (status) {
        ffcmsg();
        return name;
    }
    std::string root(buf.c_str());
    if (!root.empty() && root[0] == '!')
        root.erase(0, 1);
    return root;
}

const char *fits_special_name(const char *name)
{
    if (name[0] == '!')
        return "CFITSIO reads a leading ! as the order to overwrite";
    if (strcmp(name, "-") == 0 || strcmp(name, "stdout") == 0 || strcmp(name, "STDOUT") == 0 ||
        strcmp(name, "stdin") == 0)
        return "CFITSIO reads it as the standard output or input";
    // Every part that the parser copies out is a piece of the name.
    const size_t n = strlen(name) + FLEN_FILENAME;
    std::string urltype(n, '\0'), infile(n, '\0'), outfile(n, '\0'), ext(n, '\0'), rows(n, '\0'),
        bins(n, '\0'), cols(n, '\0');
    int status = 0;
    ffiurl(const_cast<char *>(name), &urltype[0], &infile[0], &outfile[0], &ext[0], &rows[0],
           &bins[0], &cols[0], &status);
    if (status) {
        ffcmsg();
        return "CFITSIO cannot read it as a file name";
    }
    if (strcmp(urltype.c_str(), "file://") != 0 || strstr(name, "://"))
        return "CFITSIO reads the part up to :// as a kind of access, not as a file name";
    if (strcmp(infile.c_str(), name) != 0)
        return "CFITSIO reads what follows the file name as an extension, a filter or a "
               "template";
    // The parser of output names, stricter than that of input names, takes
    // anything after a ( as a template and after a [ as a compression: the
    // file made is named by what stands before it (out(1).fits makes out).
    if (strpbrk(name, "(["))
        return "CFITSIO reads what follows ( or [ in the name of a new file as a template or "
               "a compression";
    return nullptr;
}

void printerror(int status)
{
    if (status == 0)
        return;
    fflush(stdout);
    ffrprt(stderr, status);
    // The exit status keeps 8 bits: a status beyond them would read as
    // another one (301 as 45) or as success (512), and becomes one of its
    // own.
    exit(status >= 1 && status <= 255 ? status : EXIT_LARGE_FITS_STATUS);
}

int readfits(image *img, fits_other other, std::vector<refused_keyword> *refused)
{
    fitsfile *f = nullptr;
    int status = 0;

    if (ffopen(&f, img->name, READONLY, &status)) {
        // Only a file that is not there is a normal outcome; one that is
        // there but does not open as FITS must not silently become "no
        // image" (a data image would turn the run into a create-only run).
        int exists = 0, st = 0;
        ffexist(img->name, &exists, &st);
        bool there = st == 0 && (exists == 1 || exists == 2);
        if (status == FILE_NOT_OPENED && !there) {
            ffcmsg();
            img->err = 1;
            return 1;
        }
        if (other == FITS_OR_TEXT && !starts_as_fits(fits_root(img->name))) {
            ffcmsg();
            img->err = 1;
            return 1;
        }
        unreadable(img->name, false, status);
    }

    img->err = 0;
    int naxis = 0, hdu = 0;
    ffghdn(f, &hdu);
    ffgidm(f, &naxis, &status);
    // The image's axes as the library sees them: those of a tile-compressed
    // image are not the NAXISn keywords of the table that holds it.
    std::vector<long> axes(static_cast<std::size_t>(std::max(naxis, 2)), 0);
    if (status == 0 && naxis >= 2)
        ffgisz(f, naxis, axes.data(), &status);
    const long naxes[2] = {axes[0], axes[1]};
    if (status == 0 && (naxis < 2 || naxes[0] < 1 || naxes[1] < 1)) {
        status = BAD_NAXIS;
        ffpmsg(naxis < 2 ? "the HDU holds no two-dimensional image (NAXIS < 2)"
                         : "NAXIS1 or NAXIS2 is not positive");
    }
    // Further axes of length 1 leave one plane; a cube would be taken for
    // its first plane alone.
    for (int k = 3; status == 0 && k <= naxis; k++) {
        if (axes[k - 1] != 1) {
            status = BAD_NAXIS;
            ffpmsg(("more than two dimensions: NAXIS" + std::to_string(k) + " = " +
                    std::to_string(axes[k - 1]) + " (further axes must have length 1)")
                       .c_str());
        }
    }
    if (status) {
        bool empty_primary = hdu == 1 && naxis == 0;
        int st = 0;
        ffclos(f, &st);
        unreadable(img->name, empty_primary, status);
    }
    check_data_size(f, img->name, naxes, &status);
    printerror(status);
    img->naxes[1] = naxes[0];
    img->naxes[2] = naxes[1];

    img->gain = read_detector(
        f, {"gain", {"GAIN", "CCDGAIN", "ATODGAIN"}, positive_float, POSITIVE, 7.0f}, refused);
    img->rdnoise = read_detector(f,
                                 {"read noise",
                                  {"RDNOISE"},
                                  zero_or_positive_float,
                                  "0 or a positive number a float can hold (1.18e-38 to 3.4e38)",
                                  5.24f},
                                 refused);
    img->ncombine = read_detector(f,
                                  {"number of combined exposures",
                                   {"NCOMBINE"},
                                   whole_from_one,
                                   "a whole number from 1 to 3.4e38",
                                   1.0f},
                                  refused);

    // An exposure time that is not a positive number a float can hold would
    // make the zeropoint shift infinite or NaN, or the model nothing: it is
    // refused, and told apart from a missing one.
    int result = 0;
    double exptime = 0;
    std::string written;
    const int there = read_number(f, "EXPTIME", &exptime, &written);
    if (there == 0 && positive_float(exptime)) {
        img->exptime = static_cast<float>(exptime);
        double shift = 2.5 * log10(static_cast<double>(img->exptime));
        img->magzpt = static_cast<float>(img->magzpt + shift);
        img->muzpt = static_cast<float>(img->muzpt + shift);
    } else {
        img->exptime = 1.0f;
        result = there == KEY_NO_EXIST ? READ_NO_EXPTIME : READ_EXPTIME_REFUSED;
        if (refused && result == READ_EXPTIME_REFUSED)
            refused->push_back({"EXPTIME", written.empty() ? "(no value)" : written,
                                "exposure time", POSITIVE, "1 second"});
    }

    // The matrix rows are one contiguous block in FITS order, so the pixels
    // are read straight into it.  Undefined pixels (NaN, and in an integer
    // image those equal to BLANK) become NaN, so that they are no numbers
    // for the fit, as they are not.
    long n = img->naxes[1] * img->naxes[2];
    img->z = matrix(1, img->naxes[2], 1, img->naxes[1]);
    float nulval = std::numeric_limits<float>::quiet_NaN();
    int anynul = 0, bitpix = 0;
    ffgidt(f, &bitpix, &status);
    ffgpv(f, TFLOAT, 1, n, &nulval, &img->z[1][1], &anynul, &status);
    if (status == 0 && anynul && bitpix < 0)
        restore_infinities(f, &img->z[1][1], n, &status);
    if (status) {
        free_matrix(img->z, 1, img->naxes[2], 1, img->naxes[1]);
        img->z = nullptr;
    }
    printerror(status);
    img->nblank = 0;
    if (anynul && bitpix > 0)
        img->nblank =
            std::count_if(&img->z[1][1], &img->z[1][1] + n, [](float v) { return std::isnan(v); });
    ffclos(f, &status);
    printerror(status);
    return result;
}
