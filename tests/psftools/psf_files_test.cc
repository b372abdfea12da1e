// PSF files, checked with CFITSIO and fitsverify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/fits.h"
#include "orv/fits/fits_exception.h"
#include "psftools/psf.h"
#include "tests/psftools/psf_truth.h"

using orv::MArray;
using test_common::Image;

namespace {

// Values that float holds exactly, different in every sample.
void fillExact(psf &p)
{
    MArray<double, 2> v = p.get_psf(), e = p.get_epsf();
    for (int k = v.firstIndex(1); k <= v.lastIndex(1); ++k)
        for (int l = v.firstIndex(2); l <= v.lastIndex(2); ++l) {
            // The denominator 64 is a power of two and |k|, |l| ≤ 17, so every value is exact in
            // float and no two samples match; for example k = −17, l = 3 gives −16.953125.
            v(k, l) = k + l / 64.0;
            // Also exact in float because 8 and 1024 are powers of two; for example k = −2, l = 5
            // gives 0.5 + 0.25 + 0.0048828125 = 0.7548828125.
            e(k, l) = 0.5 + std::abs(k) / 8.0 + std::abs(l) / 1024.0;
        }
}

// The file holds array a (indices −n..n) with pixel 1 at index −n.
void expectFileHolds(const std::string &path, const MArray<double, 2> &a)
{
    const test_common::BasicHdu<double> r = test_common::read_hdu<double>(path);
    ASSERT_TRUE(r.ok()) << path;
    // In FITS, BITPIX −32 means 32-bit IEEE floats, so the doubles must have been narrowed when
    // they were written.
    EXPECT_EQ(-32, r.bitpix);
    ASSERT_EQ(a.length(1), r.nx);
    ASSERT_EQ(a.length(2), r.ny);
    // FITS pixel x maps to index firstIndex + x − 1, so with −17..17 pixel 1 is index −17 and
    // pixel 35 is index 17. The expected value is cast to float because the file stores floats.
    for (int x = 1; x <= r.nx; ++x)
        for (int y = 1; y <= r.ny; ++y)
            ASSERT_EQ(static_cast<float>(a(a.firstIndex(1) + x - 1, a.firstIndex(2) + y - 1)),
                      r.at(x, y))
                << path << " " << x << " " << y;
    // Beyond the pixel values, the whole file must pass fitsverify with no warnings or errors.
    const test_common::Verdict verdict = test_common::fitsverify(path);
    EXPECT_TRUE(verdict.flawless) << verdict.report;
}

// Requires identical index bounds on both axes and bit-for-bit equal samples, so no tolerance
// hides a rounding in the write/read cycle.
void expectSame(const MArray<double, 2> &a, const MArray<double, 2> &b)
{
    ASSERT_EQ(a.firstIndex(1), b.firstIndex(1));
    ASSERT_EQ(a.lastIndex(1), b.lastIndex(1));
    ASSERT_EQ(a.firstIndex(2), b.firstIndex(2));
    ASSERT_EQ(a.lastIndex(2), b.lastIndex(2));
    for (int k = a.firstIndex(1); k <= a.lastIndex(1); ++k)
        for (int l = a.firstIndex(2); l <= a.lastIndex(2); ++l)
            ASSERT_EQ(a(k, l), b(k, l)) << k << " " << l;
}

// A pair of files holds values and errors.
void expectPairHolds(const std::string &valueFile, const std::string &errorFile,
                     const MArray<double, 2> &values, const MArray<double, 2> &errors)
{
    expectFileHolds(valueFile, values);
    expectFileHolds(errorFile, errors);
}

void expectSamePsf(const psf &p, const psf &q)
{
    expectSame(p.get_psf(), q.get_psf());
    expectSame(p.get_epsf(), q.get_epsf());
}

Image pattern(int n1, int n2, double scale)
{
    // Each pixel encodes its own coordinates while y < 100; for example pixel (3, 7) holds 307 ×
    // scale, so a shifted or transposed copy shows up as a wrong value.
    return Image::from(n1, n2, [&](int x, int y) { return scale * (100 * x + y); });
}

// A scratch folder and a PSF of sub-grid 5 (indices −17..17) with values
// that float holds exactly.
class PsfFiles : public testing::Test {
protected:
    PsfFiles() { fillExact(p); }
    const test_common::ScratchDir s;
    psf p{10, 3, 5, 0};
};

} // namespace

TEST_F(PsfFiles, SubgridNamedFilesRoundTrip)
{
    p.writefits_psf(s.file("star.fits"));
    // The values file gets the psf_0005_ prefix from the sub-grid, and the error file adds e. in
    // front of that.
    expectPairHolds(s.file("psf_0005_star.fits"), s.file("e.psf_0005_star.fits"), p.get_psf(),
                    p.get_epsf());

    psf q(10, 3, 5, 0);
    // Captured so the next check can demand that the reader prints nothing.
    testing::internal::CaptureStdout();
    q.readfits_psf(s.file("star.fits"));
    // Read silently: it printed the file's name, _slen and a dump of the
    // arrays' internals (addresses, strides) at every call.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    expectSamePsf(p, q);
}

TEST_F(PsfFiles, PlainNamedFilesRoundTripWithTheErrorTwinBesideThem)
{
    p.write_psf(s.file("star.fits"));
    // The twin sits in the same folder, where the reader looks for it.
    expectPairHolds(s.file("star.fits"), s.file("e.star.fits"), p.get_psf(), p.get_epsf());

    psf q;
    q.read_psf(s.file("star.fits"));
    expectSamePsf(p, q);

    // The binned arrays are computed here, and only then written and compared.
    p.binning(0, 0);
    p.write_binned_psf(s.file("binned.fits"));
    expectPairHolds(s.file("binned.fits"), s.file("e.binned.fits"), p.get_binned_psf(),
                    p.get_ebinned_psf());

    psf none;
    // A default-constructed psf reading a file that does not exist must throw, not print and
    // continue.
    EXPECT_THROW(none.read_psf(s.file("missing.fits")), orv::FitsException);
}

TEST_F(PsfFiles, SubgridReaderCropsOrPadsAroundTheCentre)
{
    struct Case {
        int side;
    };
    // Side 41 is larger than the 35 samples, so it is cropped; side 21 is smaller, so it is padded
    // with zeros.
    for (const Case c : {Case{41}, Case{21}}) {
        const std::string name = "psf_0005_f" + std::to_string(c.side) + ".fits";
        test_common::write_image(s.file(name), pattern(c.side, c.side, 1));
        test_common::write_image(s.file("e." + name), pattern(c.side, c.side, 0.5));
        testing::internal::CaptureStdout();
        // The reader is given the plain name and must add the psf_0005_ and e. prefixes itself to
        // find the files written above.
        p.readfits_psf(s.file("f" + std::to_string(c.side) + ".fits"));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        // The file is centred on index 0, so index k reads pixel k + w + 1. For side 21, w = 10
        // and indices −10..10 read pixels 1..21. For side 41, w = 20, so index −17 reads pixel 4.
        const int w = c.side / 2;
        const MArray<double, 2> v = p.get_psf(), e = p.get_epsf();
        EXPECT_EQ(-17, v.firstIndex(1));
        EXPECT_EQ(17, v.lastIndex(2));
        for (int k = -17; k <= 17; ++k)
            for (int l = -17; l <= 17; ++l) {
                const bool inFile = std::abs(k) <= w && std::abs(l) <= w;
                const double f = inFile ? 100 * (k + w + 1) + (l + w + 1) : 0;
                ASSERT_EQ(f, v(k, l)) << c.side << " " << k << " " << l;
                ASSERT_EQ(0.5 * f, e(k, l));
            }
    }
}

TEST_F(PsfFiles, PlainReaderCopiesOnlyWhatOverlaps)
{
    // An error image smaller than the PSF image, and a PSF image that is not
    // square: what both have is copied, the rest is 0.
    test_common::write_image(s.file("a.fits"), pattern(35, 29, 1));
    test_common::write_image(s.file("e.a.fits"), pattern(31, 31, 0.5));
    testing::internal::CaptureStdout();
    p.read_psf(s.file("a.fits"));
    // The size mismatch is reported as exactly one line, yet the read still goes on.
    EXPECT_EQ("error: wrong psf-size\n", testing::internal::GetCapturedStdout());
    const MArray<double, 2> v = p.get_psf(), e = p.get_epsf();
    EXPECT_EQ(-17, v.firstIndex(2));
    EXPECT_EQ(17, e.lastIndex(1));
    for (int x = 1; x <= 35; ++x)
        for (int y = 1; y <= 35; ++y) {
            // Unlike the sub-grid reader, this one does not centre: pixel 1 goes to index −17 (x −
            // 18). Columns past 29 in the PSF image, and pixels past 31 in the error image, stay
            // 0.
            ASSERT_EQ(y <= 29 ? 100 * x + y : 0, v(x - 18, y - 18)) << x << " " << y;
            ASSERT_EQ(x <= 31 && y <= 31 ? 0.5 * (100 * x + y) : 0, e(x - 18, y - 18))
                << x << " " << y;
        }
}

TEST_F(PsfFiles, EveryShiftOfTheTablesGetsAPairOfFiles)
{
    // A smaller PSF: analyt 2.
    psf small(10, 2, 5, 0);
    psftruth::fillSubgridGaussian(small.get_psf(), 5, 1.0);
    MArray<double, 2> e = small.get_epsf();
    // Sets every error sample to 0.01 before the tables are built.
    e = 0.01;
    // The shift tables must exist before write_binned can write them.
    small.calc_base(3, 0);
    small.write_binned(s.file("base"));
    const MArray<double, 4> t = small.get_all_binned_psf(), te = small.get_all_ebinned_psf();
    // Labels for the shifts −1, 0 and 1, chosen by shift + 1.
    const char *text[] = {"000-1", "000", "001"};
    for (int sx = -1; sx <= 1; ++sx)
        for (int sy = -1; sy <= 1; ++sy) {
            // For example sx = −1, sy = 1 gives base_000-1_001.fits.
            const std::string name =
                std::string("base_") + text[sx + 1] + "_" + text[sy + 1] + ".fits";
            // Each plane is the 5 × 5 table of one shift, with indices −2..2 for analyt 2.
            MArray<double, 2> plane{orv::Range(-2, 2), orv::Range(-2, 2)}, eplane(plane.shape());
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j) {
                    plane(i, j) = t(sx, sy, i, j);
                    eplane(i, j) = te(sx, sy, i, j);
                }
            expectPairHolds(s.file(name), s.file("e." + name), plane, eplane);
        }
    // Nothing else was written: nine pairs.
    const std::string count = "test $(ls '" + s.path() + "' | wc -l) -eq 18";
    // 18 entries means the nine value files and their nine e. twins, with nothing else.
    // std::system returns 0 only if the shell test holds.
    EXPECT_EQ(0, std::system(count.c_str()));
}

TEST_F(PsfFiles, AMissingOrUnwritablePathThrowsAndAFailedReadChangesNothing)
{
    // Builds the tables so that write_binned fails only because of the path.
    p.calc_base(3, 0);
    const std::string nowhere = s.file("no/such/folder/star.fits");
    EXPECT_THROW(p.writefits_psf(nowhere), orv::FitsException);
    EXPECT_THROW(p.write_psf(nowhere), orv::FitsException);
    EXPECT_THROW(p.write_binned_psf(nowhere), orv::FitsException);
    EXPECT_THROW(p.write_binned(nowhere), orv::FitsException);
    psf q{10, 3, 5, 0};
    fillExact(q);
    EXPECT_THROW(q.read_psf(nowhere), orv::FitsException);
    testing::internal::CaptureStdout();
    EXPECT_THROW(q.readfits_psf(nowhere), orv::FitsException);
    // The output is captured only to keep it off the console, and is then thrown away.
    testing::internal::GetCapturedStdout();
    psf r{10, 3, 5, 0};
    fillExact(r);
    // r is filled the same way as q, so equality shows that neither failed read touched q's
    // arrays.
    expectSamePsf(r, q);
}
