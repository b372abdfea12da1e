#include "torvex/input/sigma.h"

#include "numerics/smooth.h"
#include "torvex/display/quit.h"
#include "torvex/fit/fitstep.h"
#include "torvex/fit/to_mini.h"
#include "util/number_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

image *sigma_img(const image &d)
{
    image *s = new_image_record();
    s->naxes[1] = d.naxes[1];
    s->naxes[2] = d.naxes[2];
    const long nx = d.naxes[1], ny = d.naxes[2], npix = nx * ny;
    if (npix <= 0) {
        s->naxes[1] = s->naxes[2] = 0;
        return s;
    }
    s->z = matrix(1, ny, 1, nx);

    const float gn = d.gain * d.ncombine;
    const float g = gn > 1 ? gn : 1.0f;
    smooth(d.z, s->z, s->naxes, 2.0f, 3.0f);

    // Mean of the smoothed pixels that are numbers (a blank corner of the
    // data must not decide the pedestal of the rest).
    float *p = &s->z[1][1];
    double sum = 0;
    long nvalid = 0;
    for (long i = 0; i < npix; i++)
        if (std::isfinite(p[i])) {
            sum += p[i];
            nvalid++;
        }
    const float mean = nvalid > 0 ? static_cast<float>(sum / nvalid) : 0.0f;
    const float ped = mean < 10 ? 10 - mean : 0.0f;

    const float floor_v = -3 * d.rdnoise;
    const float rd2 = d.rdnoise * d.rdnoise * d.ncombine;
    for (long i = 0; i < npix; i++) {
        if (!std::isfinite(p[i])) {
            p[i] = static_cast<float>(1.0 / g);
            continue;
        }
        float v = (p[i] + ped) * g;
        if (v <= floor_v)
            v = 1e30f; // a pixel so far below the noise carries no weight
        v = v + rd2;
        if (!(v > 1))
            v = 1;
        p[i] = static_cast<float>(std::sqrt(static_cast<double>(v)) / g);
    }
    return s;
}

namespace {

uint32_t bits_of(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The value of rank n / 2 among the n values of p[0..npix) that can weigh a
// pixel.  Their bit patterns sort as the values do (they are positive), so
// a count of the upper halves of the patterns finds the one that the value
// has, and a count of the lower halves of the patterns that share it, the
// value itself: no copy of the image, and no sort.
float usable_median(const float *p, long npix, long n)
{
    std::vector<long> count(1 << 16, 0);
    for (long i = 0; i < npix; i++)
        if (usable_sigma(p[i]))
            count[bits_of(p[i]) >> 16]++;
    long rank = n / 2;
    uint32_t high = 0;
    while (rank >= count[high])
        rank -= count[high++];
    std::fill(count.begin(), count.end(), 0);
    for (long i = 0; i < npix; i++)
        if (usable_sigma(p[i]) && bits_of(p[i]) >> 16 == high)
            count[bits_of(p[i]) & 0xffff]++;
    uint32_t low = 0;
    while (rank >= count[low])
        rank -= count[low++];
    const uint32_t b = high << 16 | low;
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

} // namespace

float sigcheck(image sigma)
{
    const long npix = sigma.naxes[1] * sigma.naxes[2];
    float *p = npix > 0 ? &sigma.z[1][1] : nullptr;
    bool zero = false;
    long usable = 0;
    for (long i = 0; i < npix; i++) {
        if (p[i] == 0)
            zero = true;
        else if (usable_sigma(p[i]))
            usable++;
    }
    if (usable == 0) {
        pfunc("\n-- ERROR: The sigma image %s has no pixel that is a positive number whose\n"
              "   weight 1/sigma^2 is finite, so it cannot weigh the fit.  Quitting now.\n\n",
              sigma.name);
        quit_run(1);
    }
    // A sigma far below the image's own is a bad pixel, whatever the units
    // of the image: its weight would outweigh the rest of the image, or
    // overflow the single-precision sums of chi^2 and its curvature.  It
    // becomes undefined, so that the fit leaves it out.
    const double lowest = usable_median(p, npix, usable) / SIGMA_RANGE;
    // The value for the zeros is the smallest that can weigh a pixel: a
    // value that is left out must not hand its magnitude to the zeros.
    float min = 1e10f;
    for (long i = 0; i < npix; i++) {
        if (!usable_sigma(p[i]))
            continue;
        if (p[i] < lowest)
            p[i] = NAN;
        else if (p[i] <= min)
            min = p[i];
    }
    if (!zero)
        return 0;
    for (long i = 0; i < npix; i++)
        if (p[i] == 0)
            p[i] = min;
    return min;
}

long unusable_sigma_pixels(const image &sigma)
{
    const long npix = sigma.naxes[1] * sigma.naxes[2];
    const float *p = npix > 0 ? &sigma.z[1][1] : nullptr;
    long n = 0;
    for (long i = 0; i < npix; i++)
        n += !usable_sigma(p[i]);
    return n;
}

namespace {

// Why the words of a mask line are no "x y" pixel position, or null when
// they are one (*x and *y, truncated to whole pixels).  Words after the two
// numbers are a comment.
const char *mask_position(const std::string &text, double *x, double *y)
{
    std::istringstream in(text);
    std::string word[2];
    if (!(in >> word[0] >> word[1]))
        return "not two numbers x y";
    double *v[2] = {x, y};
    for (int i = 0; i < 2; i++) {
        if (util::readNumber(word[i], v[i]) == util::NumberRead::none)
            return "not two numbers x y";
        *v[i] = std::trunc(*v[i]);
        if (!std::isfinite(*v[i]))
            return "not a finite number";
        if (*v[i] < INT_MIN || *v[i] > INT_MAX)
            return "beyond the range of an int";
    }
    return nullptr;
}

// A line as a message shows it: printable characters only (a binary file
// must not send control codes to the terminal), at most 60 of them.
std::string shown(const std::string &line)
{
    std::string s;
    for (char c : line.substr(0, 60))
        s += c >= ' ' && c <= '~' ? c : '?';
    return line.size() > 60 ? s + "..." : s;
}

} // namespace

int badpixlist(image *mask)
{
    const long nx = mask->naxes[1], ny = mask->naxes[2];
    mask->z = matrix(1, ny, 1, nx);
    if (nx > 0 && ny > 0)
        std::fill(&mask->z[1][1], &mask->z[1][1] + nx * ny, 0.0f);

    std::ifstream in(mask->name);
    if (!in)
        return 1;
    std::string line;
    long lineno = 0, usable = 0, refused = 0;
    while (std::getline(in, line)) {
        lineno++;
        const std::string text = line.substr(0, line.find('#'));
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue; // blank, or a comment
        // A line that is no position is named: a list written another way
        // (with commas, say) would otherwise mask nothing without a word.
        double x, y;
        if (const char *why = mask_position(text, &x, &y)) {
            pfunc("-- Mask file %s, line %ld refused (%s): %s\n", mask->name, lineno, why,
                  shown(line).c_str());
            refused++;
            continue;
        }
        usable++;
        if (x >= 1 && x <= nx && y >= 1 && y <= ny)
            mask->z[static_cast<long>(y)][static_cast<long>(x)] = 1;
    }
    // A folder opens, but reading it fails: a list that cannot be read
    // whole masks nothing rather than part of what it lists.
    if (in.bad()) {
        if (nx > 0 && ny > 0)
            std::fill(&mask->z[1][1], &mask->z[1][1] + nx * ny, 0.0f);
        return 1;
    }
    // Lines that were all refused mean a list written another way: fitting
    // as if nothing were masked would hide that.  A list with no line at all
    // (a pipeline that found no bad pixel) masks nothing, as it always did.
    if (usable == 0 && refused > 0) {
        pfunc("\n-- ERROR: The mask file %s lists no pixel position \"x y\" that can be used.\n"
              "   Give one position per line, or set \"F) none\".  Quitting now.\n\n",
              mask->name);
        quit_run(1);
    }
    if (usable == 0)
        pfunc("-- The mask file %s lists no pixel position; no pixel is masked.\n", mask->name);
    return 0;
}
