/*
 * Tests FitsHeader by writing header bytes, in 80-column cards grouped into 2880-byte records, to
 * a temporary directory and reading them back. The reading tests check how cards are filed into
 * the mandatory, NAXIS, extension, other, array, user, junk and commentary lists. They also check
 * the geometry derived from the header and the error text each malformed header yields, compared
 * through the string fitsError returns. The editing and writing tests check that cards can be
 * added, replaced, refused and erased, and that writeHeader emits the lists in a fixed order
 * padded to whole records. The CFITSIO group builds files with that library, copies them through
 * FitsIn and FitsOut, and checks that CFITSIO and fitsverify read the same values from both.
 */
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fits_test_util.h"
#include "orv/fits/fits_data.h"
#include "orv/fits/fits_header.h"
#include "util/region.h"

namespace {

using fitstest::card;
using fitstest::fe;
using fitstest::fitsError;
using fitstest::headerText;
using namespace orv;

// Keywords of a card list, blank padding cut, in list order.
std::vector<std::string> keys(const FitsHeader::CardList &list)
{
    // An all-blank keyword makes find_last_not_of return npos, and npos + 1 wraps to 0, so a
    // blank-keyword card shows up here as "".
    std::vector<std::string> out;
    for (const auto &c : list) {
        std::string k = c->getKeyword();
        out.push_back(k.substr(0, k.find_last_not_of(' ') + 1));
    }
    return out;
}

using Keys = std::vector<std::string>;

// A 10 x 6 image of 16-bit pixels, so its data takes 10 * 6 * 2 = 120 bytes. Tests append further
// cards to it with with().
const std::vector<std::string> kImage2d = {
    "SIMPLE  =                    T", "BITPIX  =                   16",
    "NAXIS   =                    2", "NAXIS1  =                   10",
    "NAXIS2  =                    6"};

// base is taken by value, so the caller's vector stays unchanged and the result is a new list.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string> &more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

class FitsHeaderRead : public fitstest::TempDir {
protected:
    // Writes the header (and `data` bytes behind it) and reads it back.
    std::unique_ptr<FitsHeader> read(const std::vector<std::string> &cards, bool allJunk = false,
                                     std::size_t data = 0)
    {
        const std::string file = path("h.fits");
        // Pads the data up to whole 2880-byte records. For example, data 120 gives (120 + 2879) /
        // 2880 * 2880 = 2880, and data 0 gives 0, so only the header is written.
        fitstest::writeBytes(file,
                             headerText(cards) + std::string((data + 2879) / 2880 * 2880, '\0'));
        // The second argument true keeps warnings off stderr, as the UnparsableCards test shows;
        // allJunk is passed through unchanged.
        return std::unique_ptr<FitsHeader>(new FitsHeader(file, true, allJunk));
    }
    std::string readError(const std::vector<std::string> &cards, bool end = true)
    {
        const std::string file = path("bad.fits");
        // With end false, headerText leaves out the END card, which lets the truncation and
        // after-END tests build their broken headers.
        fitstest::writeBytes(file, headerText(cards, end));
        // Constructs inside the lambda so that fitsError can turn any exception into the text the
        // tests compare.
        return fitsError([&] { FitsHeader h(file, true, false); });
    }
};

TEST_F(FitsHeaderRead, GeometryOfAFullRecordHeader)
{
    // Fills the header up to 35 cards. With END that makes 36 * 80 = 2880 bytes, exactly one
    // record, so the data starts at 2880.
    std::vector<std::string> cards = kImage2d;
    while (cards.size() < 35) {
        std::string k = "KEY" + std::to_string(cards.size());
        // Keywords are padded to exactly 8 characters. For example, "KEY5" becomes "KEY5    ",
        // followed by "= 5".
        k.resize(8, ' ');
        cards.push_back(k + "= " + std::to_string(cards.size()));
    }
    // 120 data bytes match NAXIS1 * NAXIS2 * 2. The 30 KEY cards land in the user list because
    // they are neither mandatory nor known keywords.
    auto h = read(cards, false, 10 * 6 * 2);
    EXPECT_EQ(2880, h->getDataOffset());
    EXPECT_EQ(10 * 6 * 2, h->getDataLength());
    EXPECT_EQ(16, h->getBitpix());
    EXPECT_EQ(2, h->getBytpix());
    EXPECT_EQ(2, h->getNaxis());
    EXPECT_EQ(10, h->getNaxis(1));
    EXPECT_EQ(6, h->getNaxis(2));
    EXPECT_EQ(1.0, h->getBscale());
    EXPECT_EQ(0.0, h->getBzero());
    EXPECT_EQ(30u, h->getUserList().size());
    // Axis numbers are valid only from 1 to NAXIS, so both 0 and 3 throw for a two-axis image.
    EXPECT_EQ(fe("Request for unset NAXIS parameter"), fitsError([&] { h->getNaxis(0); }));
    EXPECT_EQ(fe("Request for unset NAXIS parameter"), fitsError([&] { h->getNaxis(3); }));
    // The full region runs from 1 to each NAXISn inclusive, in axis order.
    EXPECT_EQ("[1:10,1:6]", h->getFullRegion().toString());
    std::ostringstream description;
    h->describeSelf(description);
    EXPECT_EQ("SIMPLE = T, BITPIX = 16, NAXIS = 2\n  NAXIS1 = 10\n  NAXIS2 = 6\n",
              description.str());
}

TEST_F(FitsHeaderRead, NaxisZeroAndAxesAcrossARecord)
{
    // With NAXIS 0 there is no data at all. EXTEND is filed in the extension list rather than the
    // mandatory list.
    auto empty = read({"SIMPLE  =                    T", "BITPIX  =                    8",
                       "NAXIS   =                    0", "EXTEND  =                    T"});
    EXPECT_EQ(0, empty->getNaxis());
    EXPECT_EQ(0, empty->getDataLength());
    EXPECT_EQ("[]", empty->getFullRegion().toString());

    // 40 axes do not fit into the first record with the mandatory cards.
    std::vector<std::string> cards = {"SIMPLE  =                    T",
                                      "BITPIX  =                  -32",
                                      "NAXIS   =                   40"};
    // 3 mandatory cards, 40 NAXISn cards, OBJECT and END make 45 cards, more than the 36 one
    // record holds. The data therefore starts at the second record boundary, 5760. Its length is
    // 39 axes of 1 times 3 times 4 bytes for BITPIX -32, which is 12.
    for (int i = 1; i <= 40; ++i) {
        std::string k = "NAXIS" + std::to_string(i);
        k.resize(8, ' ');
        cards.push_back(k + "=                    " + (i == 40 ? "3" : "1"));
    }
    cards.push_back("OBJECT  = 'far'");
    auto h = read(cards, false, 12);
    EXPECT_EQ(40, h->getNaxis());
    EXPECT_EQ(3, h->getNaxis(40));
    EXPECT_EQ(12, h->getDataLength());
    EXPECT_EQ(5760, h->getDataOffset());
    EXPECT_EQ("far", h->getString("OBJECT  "));
}

TEST_F(FitsHeaderRead, EndMustCloseItsRecord)
{
    const std::string endThenCard = readError(with(kImage2d, {"END", "OBJECT  = 'late'"}), false);
    // The offsets count bytes from the file start. END is the sixth card, at 5 * 80 = 400. 495 is
    // 480 + 15, the closing quote of 'late', the last non-blank byte after END. For "END      x"
    // that byte is the x at 400 + 9 = 409.
    EXPECT_EQ(fe("Header corrupted after END\nEND:  400, non blank:  495"), endThenCard);
    EXPECT_EQ(fe("Header corrupted after END\nEND:  400, non blank:  409"),
              readError(with(kImage2d, {"END      x"}), false));
    // With allJunk, whatever follows END is not examined.
    fitstest::writeBytes(path("j.fits"),
                         headerText(with(kImage2d, {"END", "OBJECT  = 'late'"}), false) +
                             std::string(2880, '\0'));
    // Arguments are quiet and allJunk. With allJunk set, the card after END is neither reported
    // nor filed.
    FitsHeader h(path("j.fits"), true, true);
    EXPECT_TRUE(h.getJunkList().empty());
}

TEST_F(FitsHeaderRead, MandatoryCardErrors)
{
    // Each pair holds a card list that readError closes with END, and the exact message it must
    // produce. The cases show the rules enforced: SIMPLE, BITPIX and NAXIS come first in that
    // order with nothing between them, SIMPLE is true in fixed format, BITPIX is one of five
    // values, NAXIS lies in 0..999, every NAXISn appears in order with a positive value, and the
    // data length must not grow too large.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"BITPIX  =                   16", "SIMPLE  =                    T",
          "NAXIS   =                    0"},
         "FITS file not SIMPLE"},
        {{"SIMPLE  =                    F", "BITPIX  =                   16",
          "NAXIS   =                    0"},
         "FITS file not SIMPLE (SIMPLE not true)"},
        {{"SIMPLE  = T", "BITPIX  =                   16", "NAXIS   =                    0"},
         "value must use fixed format"},
        {{"SIMPLE  =                    T", "NAXIS   =                    0",
          "BITPIX  =                   16"},
         "FITS file has no BITPIX"},
        {{"SIMPLE  =                    T", "BITPIX  =                   12",
          "NAXIS   =                    0"},
         "FITS file has invalid BITPIX (not 8, 16, 32, -32 , -64)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16", "OBJECT  = 'x'"},
         "FITS file has no NAXIS"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16", "",
          "NAXIS   =                    0"},
         "FITS file has no NAXIS"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                 1000"},
         "FITS file has invalid NAXIS ( < 0 or > 999)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                   -1"},
         "FITS file has invalid NAXIS ( < 0 or > 999)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                    2", "NAXIS2  =                    5",
          "NAXIS1  =                    5"},
         "invalid NAXIS list (NAXIS keys missordered)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                    2", "NAXIS1  =                    5", "OBJECT  = 'x'"},
         "invalid NAXIS setting (NAXIS key missing)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                    2", "NAXIS1  =                    5"},
         "invalid NAXIS setting (NAXIS key missing)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                    1", "NAXIS1  =                    0"},
         "invalid or insane NAXIS setting (NAXIS negative or 0)"},
        {{"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                    1", "NAXIS1  =           3000000000"},
         "invalid or insane NAXIS setting (data segment too large)"},
        {{"SIMPLE  =                    T", "BITPIX  =                  -64",
          "NAXIS   =                    3", "NAXIS1  =           2000000000",
          "NAXIS2  =           2000000000", "NAXIS3  =           2000000000"},
         "invalid or insane NAXIS setting (data segment too large)"},
        // Exactly the largest 64-bit length: the data offset added to it would overflow.
        {{"SIMPLE  =                    T", "BITPIX  =                    8",
          "NAXIS   =                    3", "NAXIS1  =            153092023",
          "NAXIS2  =                92737", "NAXIS3  =               649657"},
         "invalid or insane NAXIS setting (data segment too large)"},
    };
    // Streaming c.second names the failing case in the test output, since all cases share one
    // assertion.
    for (const auto &c : cases)
        EXPECT_EQ(fe(c.second), readError(c.first)) << c.second;
}

TEST_F(FitsHeaderRead, BrokenFilesAreReportedNotReadPast)
{
    const std::string f = path("f.fits");
    // The default arguments are used here. A path that was never written yields the open error
    // naming the file.
    EXPECT_EQ(fe("cannot open file '" + f + "' for reading"), fitsError([&] { FitsHeader h(f); }));
    const std::string tooShort = fe("file '" + f + "' is too short to hold a FITS header");
    const std::string truncated =
        fe("FITS file '" + f + "' is truncated: no END card in its header");
    // An empty file and a 32-byte one are both reported as too short, not as bad content.
    fitstest::writeBytes(f, "");
    EXPECT_EQ(tooShort, fitsError([&] { FitsHeader h(f); }));
    fitstest::writeBytes(f, "just some text that is not FITS\n");
    EXPECT_EQ(tooShort, fitsError([&] { FitsHeader h(f); }));
    // 3000 bytes are enough for a record, so the check moves on and the first card fails as not
    // SIMPLE.
    fitstest::writeBytes(f, std::string(3000, 'x'));
    EXPECT_EQ(fe("FITS file not SIMPLE"), fitsError([&] { FitsHeader h(f); }));
    // A header whose END card is missing, and one cut short inside a record.
    fitstest::writeBytes(f, headerText(kImage2d, false));
    EXPECT_EQ(truncated, fitsError([&] { FitsHeader h(f); }));
    // 45 cards plus END are cut at 4000 bytes, which ends inside the second 2880-byte record. This
    // is reported like a missing END.
    fitstest::writeBytes(
        f, headerText(with(kImage2d, std::vector<std::string>(40, "COMMENT x"))).substr(0, 4000));
    EXPECT_EQ(truncated, fitsError([&] { FitsHeader h(f); }));
    // The fourth argument is a start offset. An offset of 4000 is where this file ends, so no
    // further header can be found there.
    EXPECT_EQ(fe("no further extensions"), fitsError([&] { FitsHeader h(f, true, false, 4000); }));
}

TEST_F(FitsHeaderRead, CardsAreFiledIntoTheirLists)
{
    // The cards include a second OBJECT, a string without its closing quote, a CONTINUE with no
    // long string before it, and a blank-keyword card, to exercise each filing rule.
    auto h = read(with(kImage2d, {"OBJECT  = 'first'",
                                  "DATE-OBS= '1965-03-04'",
                                  "BSCALE  = 2.0D0",
                                  "EXTEND  =                    T",
                                  "COMMENT   one",
                                  "MYKEY   = 5",
                                  "BZERO   = 100",
                                  "DATE    = '2040-02-29T12:00:00'",
                                  "CRVAL1  = 10.5",
                                  "HISTORY made",
                                  "OBJECT  = 'second'",
                                  "        blank",
                                  "PCOUNT  =                    0",
                                  "BROKEN  = 'no end",
                                  "CONTINUE  'orphan'",
                                  "GCOUNT  =                    1",
                                  "EXTNAME = 'SCI'",
                                  "COMMENT   two",
                                  "BLOCKED = T",
                                  "ORIGIN  = 'somewhere'"}),
                  false, 120);
    EXPECT_EQ((Keys{"SIMPLE", "BITPIX", "NAXIS"}), keys(h->getMandatoryList()));
    EXPECT_EQ((Keys{"NAXIS1", "NAXIS2"}), keys(h->getNaxisList()));
    EXPECT_EQ((Keys{"EXTEND", "PCOUNT", "GCOUNT"}), keys(h->getExtensionList()));
    // DATE and DATE-OBS lead the other list even though OBJECT was read before them. OBJECT sits
    // where its later card put it.
    EXPECT_EQ((Keys{"DATE", "DATE-OBS", "OBJECT", "BLOCKED", "ORIGIN"}), keys(h->getOtherList()));
    EXPECT_EQ((Keys{"BSCALE", "BZERO", "CRVAL1"}), keys(h->getArrayList()));
    EXPECT_EQ((Keys{"MYKEY", "EXTNAME"}), keys(h->getUserList()));
    // BROKEN lacks its closing quote, and the CONTINUE card has no string to continue, so both end
    // up in junk.
    EXPECT_EQ((Keys{"BROKEN", "CONTINUE"}), keys(h->getJunkList()));
    // The empty key is the "        blank" card. Commentary cards keep their read order across
    // COMMENT, HISTORY and blank keywords.
    EXPECT_EQ((Keys{"COMMENT", "HISTORY", "", "COMMENT"}), keys(h->getCommentaryList()));
    EXPECT_EQ("second", h->getString("OBJECT  "));
    EXPECT_EQ(2.0, h->getBscale());
    EXPECT_EQ(100.0, h->getBzero());
    // Comment texts are columns 9 to 80, leading and trailing blanks kept.
    EXPECT_EQ(card("  one").substr(0, 72) + "\n" + card("  two").substr(0, 72) + "\n",
              h->getComment("COMMENT "));
    EXPECT_EQ(card("made").substr(0, 72) + "\n", h->getHistory());
    // Only the key is padded to 8 characters; lookups need that exact form.
    EXPECT_TRUE(h->getValueCard("DATE    ")->isDate());
}

TEST_F(FitsHeaderRead, KeepAllAsJunk)
{
    // With allJunk, every card other than the mandatory and NAXIS ones goes to junk in read order.
    // So BSCALE is never applied and the scale stays 1.0.
    auto h = read(with(kImage2d, {"OBJECT  = 'x'", "COMMENT   c", "BSCALE  = 2.0", "BROKEN  = 'x"}),
                  true, 120);
    EXPECT_EQ((Keys{"NAXIS1", "NAXIS2"}), keys(h->getNaxisList()));
    EXPECT_EQ((Keys{"OBJECT", "COMMENT", "BSCALE", "BROKEN"}), keys(h->getJunkList()));
    EXPECT_TRUE(h->getOtherList().empty() && h->getCommentaryList().empty() &&
                h->getArrayList().empty());
    EXPECT_EQ(1.0, h->getBscale());
}

TEST_F(FitsHeaderRead, UnparsableCardsWarnAndReplaceableJunk)
{
    const std::string file = path("w.fits");
    // The first OBJECT cannot be parsed, and a later valid OBJECT follows it. The repeated BITPIX
    // tries to reset a mandatory keyword after the constructor has set it.
    fitstest::writeBytes(file, headerText(with(kImage2d, {"OBJECT  = 'no end", "OBJECT  = 'fine'",
                                                          "BITPIX  =                  -32"})) +
                                   std::string(2880, '\0'));
    // quiet is false here, so each rejected card is echoed to stderr together with the exception
    // text and where it went.
    testing::internal::CaptureStderr();
    FitsHeader loud(file, false, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(card("OBJECT  = 'no end") +
                  "\nFitsException: closing quote of string is missing\nAdding to junk list\n" +
                  card("BITPIX  =                  -32") +
                  "\nFitsException: mandatory keywords may only be (re)set via constructor\nAdding "
                  "to junk list\n",
              err);
    // The valid OBJECT replaced the unparsable one; the second BITPIX is junk.
    EXPECT_EQ((Keys{"BITPIX"}), keys(loud.getJunkList()));
    EXPECT_EQ("fine", loud.getString("OBJECT  "));
    // The rejected second BITPIX leaves the value from the mandatory card in place.
    EXPECT_EQ(16, loud.getBitpix());

    testing::internal::CaptureStderr();
    // The same file read with quiet true prints nothing at all.
    FitsHeader quiet(file, true, false);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(FitsHeaderRead, EpochBecomesEquinoxUntilARealOneComes)
{
    testing::internal::CaptureStderr();
    // An EPOCH alone produces an EQUINOX card ahead of it with the same value and an explanatory
    // comment. Stderr is captured only to keep the deprecation warning out of the log.
    auto h = read(with(kImage2d, {"EPOCH   = 1950"}), false, 120);
    EXPECT_EQ((Keys{"EQUINOX", "EPOCH"}), keys(h->getOtherList()));
    EXPECT_EQ(1950.0, h->getFloat("EQUINOX "));
    EXPECT_EQ("taken from deprecated EPOCH keyword", h->getComment("EQUINOX "));
    // A real EQUINOX read later replaces the derived one and moves to the end of the list, after
    // EPOCH, and its value wins.
    auto g = read(with(kImage2d, {"EPOCH   = 1950", "EQUINOX = 2000.0"}), false, 120);
    EXPECT_EQ((Keys{"EPOCH", "EQUINOX"}), keys(g->getOtherList()));
    EXPECT_EQ(2000.0, g->getFloat("EQUINOX "));
    testing::internal::GetCapturedStderr();
}

// A header of 200,000 distinct cards (16 MB) with junk among them, and
// cards at its end that replace earlier ones. Filing each card by a search
// of its list took minutes for it; CTest gives this test a time limit.
TEST_F(FitsHeaderRead, AHugeHeaderKeepsItsListsInOrder)
{
    const int n = 200000;
    // Each key is a letter plus a 7-digit zero-padded index, exactly 8 characters. The buffer of 9
    // leaves room for the terminating NUL.
    auto key = [](char c, int i) {
        char k[9];
        std::snprintf(k, sizeof k, "%c%07d", c, i);
        return std::string(k);
    };
    std::vector<std::string> cards = {"SIMPLE  =                    T",
                                      "BITPIX  =                    8",
                                      "NAXIS   =                    0"};
    for (int i = 0; i < n; ++i) {
        // Every seventh index also gets a J card with no "= " in columns 9 and 10. Such a card is
        // neither a value card nor commentary, so it is filed as junk.
        if (i % 7 == 0)
            cards.push_back(key('J', i) + "  junk without a value indicator");
        cards.push_back(key('K', i) + "= " + std::to_string(i));
    }
    // Every 10,000th K card is set again, and every 70,000th junk keyword gets
    // a value: each replaces what stood before and goes to the end.
    for (int i = 0; i < n; i += 10000)
        cards.push_back(key('K', i) + "= " + std::to_string(-i));
    // The J cards at 0, 70000 and 140000 get values. Each one leaves the junk list and goes to the
    // end of the user list.
    for (int i = 0; i < n; i += 70000)
        cards.push_back(key('J', i) + "= 1");
    cards.push_back("EPOCH   = 1950");
    cards.push_back("EQUINOX = 2000.0");
    auto h = read(cards);

    Keys users, junk;
    // Builds the expected lists. The users are the K cards not reset, in index order, then the 20
    // reset K cards, then the 3 valued J cards. The junk is every J index divisible by 7 except 0,
    // 70000 and 140000.
    for (int i = 0; i < n; ++i) {
        if (i % 10000)
            users.push_back(key('K', i));
        if (i % 7 == 0 && i % 70000)
            junk.push_back(key('J', i));
    }
    for (int i = 0; i < n; i += 10000)
        users.push_back(key('K', i));
    for (int i = 0; i < n; i += 70000)
        users.push_back(key('J', i));
    // EXPECT_TRUE on == keeps a failure from printing both 200,000-entry vectors.
    EXPECT_TRUE(users == keys(h->getUserList()));
    EXPECT_TRUE(junk == keys(h->getJunkList()));
    EXPECT_EQ((Keys{"EPOCH", "EQUINOX"}), keys(h->getOtherList()));
    EXPECT_EQ(2000.0, h->getFloat("EQUINOX "));
    // The late card wins: K190000 reads -190000, while K199999, never reset, keeps 199999.
    EXPECT_EQ(-190000, h->getInt(key('K', 190000)));
    EXPECT_EQ(199999, h->getInt(key('K', 199999)));
}

TEST_F(FitsHeaderRead, RegionsInsideTheImageOnly)
{
    // Each region is checked against the full region [1:10,1:6]. fitsError returns "no exception"
    // when the call throws nothing.
    auto h = read(kImage2d, false, 120);
    auto region = [](int s1, int e1, int s2, int e2) {
        util::Region r(2);
        r.setRange(1, s1, e1);
        r.setRange(2, s2, e2);
        return r;
    };
    // A single pixel counts as a subarray, because start equal to end is allowed.
    EXPECT_EQ("no exception", fitsError([&] { h->testRegion(region(1, 10, 1, 6)); }));
    EXPECT_EQ("no exception", fitsError([&] { h->testRegion(region(3, 3, 6, 6)); }));
    EXPECT_EQ(fe("request for illegal region:\n[0:10,1:6] is no subarray of [1:10,1:6]"),
              fitsError([&] { h->testRegion(region(0, 10, 1, 6)); }));
    EXPECT_EQ(fe("request for illegal region:\n[1:11,1:6] is no subarray of [1:10,1:6]"),
              fitsError([&] { h->testRegion(region(1, 11, 1, 6)); }));
    // A reversed range such as 5:2 is refused even though both ends lie inside the axis.
    EXPECT_EQ(fe("request for illegal region:\n[1:10,5:2] is no subarray of [1:10,1:6]"),
              fitsError([&] { h->testRegion(region(1, 10, 5, 2)); }));
    // A region with fewer axes than the image is refused too, although its one range fits axis 1.
    util::Region one(1);
    one.setRange(1, 1, 10);
    EXPECT_EQ(fe("request for illegal region:\n[1:10] is no subarray of [1:10,1:6]"),
              fitsError([&] { h->testRegion(one); }));
}

// --- editing ---------------------------------------------------------------------

TEST(FitsHeaderEdit, AddReplaceAndRefuse)
{
    // A default-constructed header has no mandatory cards, so every value card added here is filed
    // in the other or user lists.
    FitsHeader h;
    h.addValueCard("OBJECT  ", "M31", "first", false);
    h.addValueCard("OBSERVER", std::string("me"));
    // Adding a keyword that already exists replaces its card, value and comment, and moves it to
    // the end of its list.
    h.addValueCard("OBJECT  ", "M33", "second", false);
    EXPECT_EQ((Keys{"OBSERVER", "OBJECT"}), keys(h.getOtherList()));
    EXPECT_EQ("M33", h.getString("OBJECT  "));
    EXPECT_EQ("second", h.getComment("OBJECT  "));
    h.addValueCard("NCOMBINE", 3);
    // A 64-bit value is kept whole and comes back from getInt unchanged.
    h.addValueCard("BIG     ", 1L << 40);
    h.addValueCard("FLAG    ", true);
    h.addValueCard("GAIN    ", 2.5f);
    h.addValueCard("RDNOISE ", 4.25, "e-", true);
    EXPECT_EQ(3, h.getInt("NCOMBINE"));
    EXPECT_EQ(1L << 40, h.getInt("BIG     "));
    // An integer card can also be read with getFloat.
    EXPECT_EQ(3.0, h.getFloat("NCOMBINE"));
    EXPECT_TRUE(h.getBool("FLAG    "));
    EXPECT_EQ(2.5, h.getFloat("GAIN    "));
    EXPECT_TRUE(h.isFixed("RDNOISE "));
    // setBscale and setBzero write cards carrying fixed comments that the next two checks read
    // back.
    h.setBscale(2.0);
    h.setBzero(-5.0);
    EXPECT_EQ(2.0, h.getBscale());
    EXPECT_EQ(-5.0, h.getBzero());
    EXPECT_EQ("REAL = DATA * BSCALE + BZERO", h.getComment("BSCALE  "));
    EXPECT_EQ("DATA-OFFSET", h.getComment("BZERO   "));

    // Keywords must be given padded to 8 characters, both when adding and when looking up.
    EXPECT_EQ(fe("keyword must be 8 chars"), fitsError([&] { h.addValueCard("OBJECT", "x"); }));
    EXPECT_EQ(fe("cannot find keyword 'OBJECT'"), fitsError([&] { h.getString("OBJECT"); }));
    // Mandatory and NAXISn keywords can only be set by reading a file, not through addValueCard.
    EXPECT_EQ(fe("mandatory keywords may only be (re)set via constructor"),
              fitsError([&] { h.addValueCard("NAXIS1  ", 5, "", true); }));
    // Value and commentary cards each have their own add method, and passing the wrong kind
    // throws.
    EXPECT_EQ(fe("commentary card, try addCommentCard()"),
              fitsError([&] { h.addValueCard(new FitsCommentCard("COMMENT ", "x")); }));
    EXPECT_EQ(fe("no commentary card, try addValueCard()"),
              fitsError([&] { h.addCommentCard(new FitsIntCard("KEY     ", 1, false, "")); }));
    // Commentary keywords cannot be read as values.
    EXPECT_EQ(fe("use getComment or getHistory to read keyword 'HISTORY '"),
              fitsError([&] { h.getString("HISTORY "); }));
    EXPECT_EQ(fe("value of 'OBJECT  ' is no valid integer"),
              fitsError([&] { h.getInt("OBJECT  "); }));
    // None of the refused calls above changed the stored OBJECT.
    EXPECT_EQ("M33", h.getString("OBJECT  "));
}

TEST(FitsHeaderEdit, CommentsAreCutAtBlanksAndNothingIsLost)
{
    FitsHeader h;
    std::string words;
    // Builds text of words such as "word0 " and cuts it to 150 characters. That is too long for
    // two 72-character comment cards.
    while (words.size() < 150)
        words += "word" + std::to_string(words.size()) + " ";
    words.resize(150);
    // The long text is cut at blanks into cards of at most 72 characters. Joining the cards gives
    // the text back exactly, blanks included.
    h.addComment(words);
    std::string joined;
    for (const auto &c : h.getCommentaryList()) {
        EXPECT_LE(c->getComment().size(), 72u);
        joined += c->getComment();
    }
    EXPECT_GE(h.getCommentaryList().size(), 3u);
    EXPECT_EQ(words, joined);

    FitsHeader solid;
    // Text without blanks is still split. 72 + 71 + 7 = 150, so no character is lost.
    solid.addHistory(std::string(150, 'x'));
    std::vector<std::size_t> sizes;
    for (const auto &c : solid.getCommentaryList())
        sizes.push_back(c->getComment().size());
    EXPECT_EQ((std::vector<std::size_t>{72, 71, 7}), sizes);

    FitsHeader none;
    // An empty comment still adds one card, and getComment returns just its newline.
    none.addComment("");
    EXPECT_EQ(1u, none.getCommentaryList().size());
    EXPECT_EQ("\n", none.getComment());
    none.addCommentCard("        ", "blank note");
    // A keyword that is not a commentary keyword, given to addCommentCard, is filed as junk
    // instead of being refused.
    none.addCommentCard("NOTE    ", "not commentary");
    EXPECT_EQ((Keys{"COMMENT", ""}), keys(none.getCommentaryList()));
    EXPECT_EQ((Keys{"NOTE"}), keys(none.getJunkList()));

    // A text refused in its last card adds none of its cards.
    EXPECT_EQ(fe("comment of 'HISTORY ' holds characters that are not printable ASCII"),
              fitsError([&] { none.addHistory(std::string(150, 'x') + "\ttab"); }));
    EXPECT_EQ((Keys{"COMMENT", ""}), keys(none.getCommentaryList()));
}

TEST(FitsHeaderEdit, Erasing)
{
    // Two COMMENT cards surround a HISTORY card, and two junk cards share one keyword, to show
    // what a single erase removes.
    FitsHeader h;
    h.addValueCard("OBJECT  ", "x");
    h.addComment("c");
    h.addHistory("h");
    h.addComment("d");
    h.addJunkCard("JUNK    ", "a");
    h.addJunkCard("JUNK    ", "b");
    // eraseCard returns 0 when it removes something and -1 when the keyword is not present.
    EXPECT_EQ(0, h.eraseCard("OBJECT  "));
    EXPECT_EQ(-1, h.eraseCard("OBJECT  "));
    EXPECT_EQ(0, h.eraseCard("COMMENT "));
    EXPECT_EQ(0, h.eraseCard("COMMENT "));
    EXPECT_EQ((Keys{"HISTORY"}), keys(h.getCommentaryList())); // every COMMENT, nothing else
    // One call removes both JUNK cards.
    EXPECT_EQ(0, h.eraseCard("JUNK    "));
    EXPECT_TRUE(h.getJunkList().empty());
    h.addValueCard("BSCALE  ", 2.0);
    // Erasing the BSCALE card does not reset the scale already taken from it.
    EXPECT_EQ(0, h.eraseCard("BSCALE  "));
    EXPECT_EQ(2.0, h.getBscale()); // the value stays; writers reset it themselves
}

class FitsHeaderWrite : public fitstest::TempDir {};

TEST_F(FitsHeaderWrite, ErasingMandatoryCardsAndCopies)
{
    const std::string file = path("m.fits");
    fitstest::writeBytes(file,
                         headerText(with(kImage2d, {"OBJECT  = 'x'"})) + std::string(2880, '\0'));
    // Read from a file, BITPIX and NAXIS2 count as mandatory, so erasing them throws instead of
    // returning -1.
    FitsHeader h(file, true, false);
    EXPECT_EQ(fe("cannot erase mandatory card 'BITPIX  '"),
              fitsError([&] { h.eraseCard("BITPIX  "); }));
    EXPECT_EQ(fe("cannot erase mandatory card 'NAXIS2  '"),
              fitsError([&] { h.eraseCard("NAXIS2  "); }));

    // The copy keeps its own lists. Erasing from the copy leaves OBJECT in h and keeps the axis
    // lengths.
    FitsHeader copy(h, true);
    EXPECT_EQ(0, copy.eraseCard("OBJECT  "));
    EXPECT_EQ("x", h.getString("OBJECT  "));
    EXPECT_EQ(6, copy.getNaxis(2));
    FitsHeader assigned;
    assigned = h;
    const FitsHeader &self = assigned;
    // Self-assignment through a reference must leave the header intact, which the next two checks
    // confirm.
    assigned = self;
    EXPECT_EQ("x", assigned.getString("OBJECT  "));
    EXPECT_EQ(h.getDataLength(), assigned.getDataLength());
}

// The written header with the DATE value replaced by a fixed text.
std::string maskedDate(std::string text)
{
    // "DATE    = '" is 11 characters. The 19 characters after it are replaced, the length of the
    // time text the writer puts there.
    const std::size_t date = text.find("DATE    = '");
    if (date != std::string::npos)
        text.replace(date + 11, 19, "YYYY-MM-DDThh:mm:ss");
    return text;
}

TEST_F(FitsHeaderWrite, GoldenTextInListOrder)
{
    const std::string file = path("g.fits");
    fitstest::writeBytes(
        file, headerText(with(kImage2d,
                              {"HISTORY   h1", "OBJECT  = 'O''Brien'", "MYKEY   = 5",
                               "COMMENT   c1", "BROKEN  = 'x", "BSCALE  = 2.0D0", "",
                               "EXTEND  =                    T", "        b1", "LONG    = 'abc&'",
                               "CONTINUE  'def&'", "CONTINUE  'ghi'", "DATE    = '2001-01-01'"})) +
                  std::string(2880, '\0'));
    FitsHeader h(file, true, false);
    // writeHeader(true) includes junk cards. The DATE value is replaced with the time of writing
    // and gets a fixed comment.
    const std::string withJunk = h.writeHeader(true);
    // The expected order is mandatory, NAXIS, extension, array, other (DATE first), user, junk,
    // and commentary last. A long string keeps its CONTINUE cards directly after it, and the quote
    // doubled inside 'O''Brien' survives as written.
    const std::string expected = headerText(
        {"SIMPLE  =                    T", "BITPIX  =                   16",
         "NAXIS   =                    2", "NAXIS1  =                   10",
         "NAXIS2  =                    6", "EXTEND  =                    T", "BSCALE  = 2.0D0",
         "DATE    = 'YYYY-MM-DDThh:mm:ss' / date and time of writing file", "OBJECT  = 'O''Brien'",
         "MYKEY   = 5", "LONG    = 'abc&'", "CONTINUE  'def&'", "CONTINUE  'ghi'", "BROKEN  = 'x",
         // Commentary cards, a wholly blank one too, in the order read.
         "HISTORY   h1", "COMMENT   c1", "", "        b1"});
    EXPECT_EQ(expected, maskedDate(withJunk));
    // With false, no junk card is written.
    EXPECT_EQ(std::string::npos, h.writeHeader(false).find("BROKEN"));
}

TEST_F(FitsHeaderWrite, StructuralJunkIsNotWritten)
{
    const std::string file = path("s.fits");
    // The junk cards repeat BITPIX, add an NAXIS3 that NAXIS 2 does not allow, and give a second
    // SIMPLE. None of these is written even when junk is requested; only KEEP is.
    fitstest::writeBytes(file, headerText(with(kImage2d, {"BITPIX  =                  -32",
                                                          "NAXIS3  =                    4",
                                                          "SIMPLE  = F", "KEEP    = 'me"})) +
                                   std::string(2880, '\0'));
    FitsHeader h(file, true, false);
    EXPECT_EQ((Keys{"BITPIX", "NAXIS3", "SIMPLE", "KEEP"}), keys(h.getJunkList()));
    const std::string text = h.writeHeader(true);
    // 5 structural cards, DATE, KEEP and END make 8 cards, which fit in one record. That puts KEEP
    // at card 6 and END at card 7.
    EXPECT_EQ(1u, text.size() / 2880);
    EXPECT_EQ(card("KEEP    = 'me"), text.substr(6 * 80, 80));
    EXPECT_EQ(card("END"), text.substr(7 * 80, 80));
}

TEST_F(FitsHeaderWrite, LengthIsWholeRecords)
{
    FitsHeader h;
    // An empty header still writes DATE and END, padded to one 2880-byte record.
    EXPECT_EQ(2880u, h.writeHeader(true).size());
    // Keys KEY01 to KEY34 are padded to 8 characters. The zero keeps two digits, so each stays
    // "KEYnn" plus 3 blanks.
    for (int i = 1; i < 35; ++i)
        h.addValueCard("KEY" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "   ", i);
    // 34 KEY cards, DATE and END make 36 cards, exactly 2880 bytes, so END is the last card of the
    // record.
    const std::string text = h.writeHeader(true); // 34 cards and DATE
    EXPECT_EQ(2880u, text.size());
    EXPECT_EQ(card("END"), text.substr(35 * 80));
    h.addValueCard("KEY35   ", 35);
    // A 37th card no longer fits, and the header grows to two records.
    EXPECT_EQ(5760u, h.writeHeader(true).size());
}

// --- headers made and read by CFITSIO ------------------------------------------

class FitsHeaderCfitsio : public fitstest::TempDir {
protected:
    void makeWithCfitsio(const std::string &file)
    {
        fitsfile *f = nullptr;
        int status = 0;
        // The "!" prefix makes CFITSIO overwrite an existing file. Each CFITSIO call does nothing
        // once status is nonzero, so the single check at the end covers every call.
        fits_create_file(&f, ("!" + file).c_str(), &status);
        long axes[2] = {10, 6};
        // A 10 x 6 image of 16-bit integers, matching kImage2d's geometry. 60 zeros are written
        // below.
        fits_create_img(f, SHORT_IMG, 2, axes, &status);
        int yes = 1, ival = -42;
        double third = 1.0 / 3.0, tiny = 1.5e-20, epoch = 1950.0, crval = 10.5;
        double cplx[2] = {1.0, 2.0};
        fits_write_key(f, TSTRING, "OBJECT", const_cast<char *>("O'Brien's galaxy"), "target",
                       &status);
        fits_write_key(f, TLOGICAL, "FLAG", &yes, "a flag", &status);
        fits_write_key(f, TINT, "IVAL", &ival, "an int", &status);
        fits_write_key(f, TDOUBLE, "DVAL", &third, "a double", &status);
        fits_write_key_dbl(f, "TINY", tiny, 10, "small", &status);
        // Writes BSCALE with 3 decimals in fixed form and BZERO in exponential form, so both
        // notations are read back.
        fits_write_key_fixdbl(f, "BSCALE", 2.5, 3, "scale", &status);
        fits_write_key_dbl(f, "BZERO", 32768.0, -15, "offset", &status);
        fits_write_key(f, TSTRING, "DATE-OBS", const_cast<char *>("1965-03-04"), "old plate",
                       &status);
        // The cards written after this include a deprecated EPOCH, a complex value, a long string
        // split over CONTINUE cards, and a keyword with no value. These test the less common
        // kinds.
        fits_write_date(f, &status);
        fits_write_key(f, TDOUBLE, "EPOCH", &epoch, "old", &status);
        fits_write_key(f, TSTRING, "CTYPE1", const_cast<char *>("RA---TAN"), "", &status);
        fits_write_key(f, TDOUBLE, "CRVAL1", &crval, "", &status);
        fits_write_key(f, TSTRING, "EXTNAME", const_cast<char *>("SCI"), "", &status);
        fits_write_key_dblcmp(f, "CPLX", cplx, 5, "complex", &status);
        fits_write_key_longstr(f, "LONGSTR", longText().c_str(), "long", &status);
        fits_write_key_null(f, "UNDEF", "undefined value", &status);
        fits_write_comment(f, "a comment", &status);
        fits_write_history(f, "a history", &status);
        std::vector<short> zeros(60, 0);
        fits_write_img(f, TSHORT, 1, 60, zeros.data(), &status);
        fits_close_file(f, &status);
        // ASSERT_EQ in a void helper ends only this helper. The calling test goes on, and later
        // checks fail instead.
        ASSERT_EQ(0, status);
    }
    // A 4 x 3 float image of zeros whose header holds the given card images.
    void makeWithRecords(const std::string &file, const std::vector<std::string> &records)
    {
        fitsfile *f = nullptr;
        int status = 0;
        long axes[2] = {4, 3};
        fits_create_file(&f, ("!" + file).c_str(), &status);
        fits_create_img(f, FLOAT_IMG, 2, axes, &status);
        for (const std::string &record : records)
            fits_write_record(f, record.c_str(), &status);
        std::vector<float> zeros(12, 0.0f);
        fits_write_img(f, TFLOAT, 1, 12, zeros.data(), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(0, status);
    }
    static std::string longText()
    {
        std::string text;
        for (int i = 0; i < 20; ++i)
            text += "part" + std::to_string(i) + " with 'quotes' ";
        return text;
    }
};

TEST_F(FitsHeaderCfitsio, ManyKeywordKindsParseIntoTheirLists)
{
    const std::string file = path("c.fits");
    makeWithCfitsio(file);
    testing::internal::CaptureStderr();
    // quiet false so that the EPOCH warning reaches the captured stderr.
    FitsHeader h(file, false, false);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              warnings.find("EPOCH is deprecated, renaming to EQUINOX when writing"));

    EXPECT_EQ((Keys{"EXTEND"}), keys(h.getExtensionList()));
    EXPECT_EQ((Keys{"DATE", "DATE-OBS", "OBJECT", "EQUINOX", "EPOCH"}), keys(h.getOtherList()));
    // CTYPE1 and CRVAL1 join BSCALE and BZERO in the array list; EXTNAME stays in the user list.
    EXPECT_EQ((Keys{"BSCALE", "BZERO", "CTYPE1", "CRVAL1"}), keys(h.getArrayList()));
    EXPECT_EQ((Keys{"FLAG", "IVAL", "DVAL", "TINY", "EXTNAME", "LONGSTR"}), keys(h.getUserList()));
    // The complex value and the keyword with no value cannot be parsed, so they are junk.
    EXPECT_EQ((Keys{"CPLX", "UNDEF"}), keys(h.getJunkList()));
    EXPECT_EQ("O'Brien's galaxy", h.getString("OBJECT  "));
    EXPECT_EQ(-42, h.getInt("IVAL    "));
    EXPECT_NEAR(1.0 / 3.0, h.getFloat("DVAL    "), 1e-15);
    EXPECT_EQ(1.5e-20, h.getFloat("TINY    "));
    EXPECT_EQ(2.5, h.getBscale());
    EXPECT_EQ(32768.0, h.getBzero());
    // 60 pixels at 2 bytes each, taken from the header geometry.
    EXPECT_EQ(60 * 2, h.getDataLength());
    EXPECT_FALSE(h.getValueCard("LONGSTR ")->getContinuation().empty());
    EXPECT_NE(std::string::npos, h.getComment().find("a comment"));
    EXPECT_EQ(card("a history").substr(0, 72) + "\n", h.getHistory());
}

TEST_F(FitsHeaderCfitsio, WrittenHeadersReadBackThroughCfitsio)
{
    const std::string source = path("c.fits");
    makeWithCfitsio(source);
    // The added cards test quote escaping, negative zero and the largest finite double, and the
    // 100-character comment must split across cards.
    FitsHeader h(source, true, false);
    h.addValueCard("QUOTED  ", "it's 'quoted'", "round trip");
    h.addValueCard("NEGZERO ", -0.0);
    h.addValueCard("HUGE    ", 1.7976931348623157e308);
    h.addComment(std::string(100, 'c'));
    const std::string file = path("ours.fits");
    // One zero record suffices, because the 120 data bytes fit in it.
    fitstest::writeBytes(file, h.writeHeader(true) + std::string(2880, '\0'));

    std::string report;
    // fitsverifyClean fills report with fitsverify's output, which is printed only if the check
    // fails.
    EXPECT_TRUE(fitstest::fitsverifyClean(file, &report)) << report;

    fitsfile *f = nullptr;
    int status = 0;
    fits_open_file(&f, file.c_str(), READONLY, &status);
    char text[FLEN_VALUE];
    fits_read_key(f, TSTRING, "OBJECT", text, nullptr, &status);
    EXPECT_STREQ("O'Brien's galaxy", text);
    fits_read_key(f, TSTRING, "QUOTED", text, nullptr, &status);
    EXPECT_STREQ("it's 'quoted'", text);
    double value = 0;
    fits_read_key(f, TDOUBLE, "BSCALE", &value, nullptr, &status);
    EXPECT_EQ(2.5, value);
    fits_read_key(f, TDOUBLE, "DVAL", &value, nullptr, &status);
    EXPECT_NEAR(1.0 / 3.0, value, 1e-15);
    fits_read_key(f, TDOUBLE, "HUGE", &value, nullptr, &status);
    // The tolerance 1e295 allows a relative difference of about 1e-13 on this value.
    EXPECT_NEAR(1.7976931348623157e308, value, 1e295);
    char *longValue = nullptr;
    fits_read_key_longstr(f, "LONGSTR", &longValue, nullptr, &status);
    ASSERT_EQ(0, status);
    // longText ends with a blank. The expected text drops trailing blanks, matching what CFITSIO
    // returns for the continued string.
    EXPECT_EQ(longText().substr(0, longText().find_last_not_of(' ') + 1), std::string(longValue));
    fits_free_memory(longValue, &status);
    char date[FLEN_VALUE];
    fits_read_key(f, TSTRING, "DATE", date, nullptr, &status);
    int year = 0, month = 0, day = 0;
    // Only checks that DATE, as written by writeHeader, parses as a date.
    fits_str2date(date, &year, &month, &day, &status);
    EXPECT_GE(year, 2024);
    fits_close_file(f, &status);
    EXPECT_EQ(0, status);
}

TEST_F(FitsHeaderCfitsio, ImagesWrittenWithACfitsioTemplateKeepEveryValue)
{
    const std::string source = path("c.fits");
    makeWithCfitsio(source);
    const std::string file = path("out.fits");
    {
        // Arguments are quiet and allJunk, as for FitsHeader. FitsOut takes its header from in and
        // writes once the block ends and both objects are destroyed.
        FitsIn in(source, true, false);
        FitsOut out(file, in, true, false);
        // The image is written as floats, so the output BITPIX differs from the source's 16 and is
        // left out of the comparison.
        MArray<float, 2> a(10, 6);
        a = 1.5f;
        out << a;
    }
    std::string report;
    EXPECT_TRUE(fitstest::fitsverifyClean(file, &report)) << report;

    // Every keyword of the output that the source has holds the source's
    // value, as CFITSIO reads both; long strings with their continuation.
    fitsfile *in = nullptr;
    fitsfile *out = nullptr;
    int status = 0, count = 0;
    fits_open_file(&in, source.c_str(), READONLY, &status);
    fits_open_file(&out, file.c_str(), READONLY, &status);
    // Walks every keyword of the output in order. The missing and typeStatus variables are kept
    // apart from status, so a keyword absent from the source does not stop the later calls.
    fits_get_hdrspace(out, &count, nullptr, &status);
    ASSERT_EQ(0, status);
    Keys compared;
    for (int i = 1; i <= count; ++i) {
        char name[FLEN_KEYWORD], value[FLEN_VALUE], sourceValue[FLEN_VALUE];
        fits_read_keyn(out, i, name, value, nullptr, &status);
        int missing = 0;
        fits_read_keyword(in, name, sourceValue, nullptr, &missing);
        const std::string key = name;
        // Skipped are keywords the source lacks, BITPIX, DATE (set at writing), commentary cards
        // and CONTINUE. CONTINUE cards are covered through their long string.
        if (missing || key == "BITPIX" || key == "DATE" || key == "COMMENT" || key == "HISTORY" ||
            key == "CONTINUE")
            continue;
        char type = 0;
        int typeStatus = 0;
        // fits_get_keytype classifies the value text: 'C' for string, 'I' integer, 'F' float.
        // Other kinds are compared as raw value text.
        fits_get_keytype(value, &type, &typeStatus);
        if (type == 'C') {
            char *mine = nullptr;
            char *theirs = nullptr;
            fits_read_key_longstr(out, name, &mine, nullptr, &status);
            fits_read_key_longstr(in, name, &theirs, nullptr, &status);
            EXPECT_STREQ(theirs, mine) << key;
            fits_free_memory(mine, &status);
            fits_free_memory(theirs, &status);
        } else if (type == 'I' || type == 'F') {
            double mine = 0, theirs = 0;
            fits_read_key(out, TDOUBLE, name, &mine, nullptr, &status);
            fits_read_key(in, TDOUBLE, name, &theirs, nullptr, &status);
            EXPECT_EQ(theirs, mine) << key;
        } else {
            EXPECT_STREQ(sourceValue, value) << key;
        }
        compared.push_back(key);
    }
    // BSCALE, BZERO and EPOCH are not compared, because the float copy does not write them.
    // EQUINOX is skipped since the source has no card by that name.
    EXPECT_EQ(
        (Keys{"SIMPLE", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND", "CTYPE1", "CRVAL1", "DATE-OBS",
              "OBJECT", "FLAG", "IVAL", "DVAL", "TINY", "EXTNAME", "LONGSTR", "CPLX", "UNDEF"}),
        compared);
    char text[FLEN_CARD];
    fits_read_card(out, "HISTORY", text, &status);
    EXPECT_STREQ("HISTORY a history", text);
    fits_close_file(in, &status);
    fits_close_file(out, &status);
    EXPECT_EQ(0, status);
}

// COMMENT, HISTORY and blank-keyword cards have no value, whatever columns 9
// and 10 hold: a copied header keeps each of them as CFITSIO wrote it, in
// the order of all of them, wholly blank cards included.
TEST_F(FitsHeaderCfitsio, CommentaryCardsAreCopiedAsTheyStandInTheirOrder)
{
    // The cards include commentary that looks like values, one with an '=' in column 80, a wholly
    // blank card and a valueless COMMENT. One OBSERVER card between them must stay out of the
    // commentary sequence.
    const std::vector<std::string> commentary = {"HISTORY first",
                                                 "COMMENT = 1 / looks like a value",
                                                 "HISTORY = second",
                                                 "        a blank-keyword note",
                                                 std::string(80, ' '),
                                                 "HISTORY    third (3 leading blanks)",
                                                 "OBSERVER= 'between'",
                                                 "COMMENT",
                                                 "HISTORY " + std::string(71, ' ') + "=",
                                                 "COMMENT    indented"};
    const std::string source = path("hist.fits");
    makeWithRecords(source, commentary);

    const std::string file = path("copy.fits");
    {
        FitsIn in(source, true, false);
        // None of these cards counts as junk when read.
        EXPECT_TRUE(in.getJunkList().empty());
        FitsOut out(file, in, true, false);
        MArray<float, 2> a(4, 3);
        a = 0.0f;
        out << a;
    }
    std::string report;
    EXPECT_TRUE(fitstest::fitsverifyClean(file, &report)) << report;
    // The commentary cards in the order CFITSIO reads them.
    const auto commentaryOf = [](const std::string &name) {
        std::vector<std::string> found;
        fitsfile *g = nullptr;
        int st = 0, count = 0;
        fits_open_file(&g, name.c_str(), READONLY, &st);
        fits_get_hdrspace(g, &count, nullptr, &st);
        for (int i = 1; i <= count && st == 0; ++i) {
            char text[FLEN_CARD];
            fits_read_record(g, i, text, &st);
            const std::string keyword = card(text).substr(0, 8);
            if (keyword == "COMMENT " || keyword == "HISTORY " || keyword == "        ")
                found.push_back(card(text));
        }
        fits_close_file(g, &st);
        EXPECT_EQ(0, st) << name;
        return found;
    };
    std::vector<std::string> written = commentaryOf(source);
    ASSERT_GE(written.size(), commentary.size() - 1); // CFITSIO's own COMMENT cards first
    // Keeps the last nine commentary cards, the ones written from the list. OBSERVER is the only
    // record that is not commentary.
    written.erase(written.begin(), written.end() - (commentary.size() - 1));
    std::vector<std::string> expected;
    for (const std::string &c : commentary)
        if (c.compare(0, 8, "OBSERVER") != 0)
            expected.push_back(card(c));
    EXPECT_EQ(expected, written);
    // The copy must hold the same commentary cards, CFITSIO's own leading ones included, in the
    // same order.
    EXPECT_EQ(commentaryOf(source), commentaryOf(file));
    // Read again, the copy holds the same texts.
    FitsHeader back(file, true, false);
    const FitsHeader original(source, true, false);
    EXPECT_EQ(original.getHistory(), back.getHistory());
    EXPECT_EQ(original.getComment(), back.getComment());
    EXPECT_TRUE(back.getJunkList().empty());
}

TEST_F(FitsHeaderCfitsio, CopiedCardsKeepTheirValueTextAsRead)
{
    // Numbers as other writers put them: 16 and 17 significant digits, a
    // fixed value with a long mantissa, an integer beyond 64 bits, a D
    // exponent, a padded integer.
    const char *const records[] = {
        "EXPTIME = 1234.567890123457 / [s]", "SMALL   = 112345678901034E-200",
        "BIGINT  = 123456789012345678901234", "DEXP    = 1.2345678901234567D+03",
        "PADDED  =                 +007 / fixed"};
    const std::string source = path("astro.fits");
    // The records carry numbers written as other writers put them. Their value text must be copied
    // unchanged, not reformatted from the parsed number.
    makeWithRecords(source, std::vector<std::string>(std::begin(records), std::end(records)));
    // One status is shared by all later CFITSIO calls and checked once at the end.
    int status = 0;

    const std::string file = path("copy.fits");
    {
        FitsIn in(source, true, false);
        FitsOut out(file, in, true, false);
        // SET is a value the program adds. Its text is produced by FitsHeader, unlike the copied
        // cards.
        out.addValueCard("SET     ", 1234.567890123457, "set by the program");
        MArray<float, 2> a(4, 3);
        a = 0.0f;
        out << a;
    }
    std::string report;
    EXPECT_TRUE(fitstest::fitsverifyClean(file, &report)) << report;
    // Each card comes back with the text CFITSIO wrote; what the program set
    // keeps its 15 significant digits.
    fitsfile *in = nullptr;
    fitsfile *out = nullptr;
    fits_open_file(&in, source.c_str(), READONLY, &status);
    fits_open_file(&out, file.c_str(), READONLY, &status);
    // fits_read_keyword returns the value text, not a number, so equal strings mean the digits,
    // exponent letter and sign were kept.
    for (const char *key : {"EXPTIME", "SMALL", "BIGINT", "DEXP", "PADDED"}) {
        char mine[FLEN_VALUE], theirs[FLEN_VALUE];
        fits_read_keyword(out, key, mine, nullptr, &status);
        fits_read_keyword(in, key, theirs, nullptr, &status);
        EXPECT_STREQ(theirs, mine) << key;
    }
    char card[FLEN_CARD];
    fits_read_card(out, "SMALL", card, &status);
    EXPECT_STREQ("SMALL   = 112345678901034E-200", card); // still fixed: ends in column 30
    fits_read_card(out, "PADDED", card, &status);
    EXPECT_STREQ("PADDED  =                 +007 / fixed", card);
    char set[FLEN_VALUE];
    fits_read_keyword(out, "SET", set, nullptr, &status);
    EXPECT_STREQ("1234.56789012346", set);
    fits_close_file(in, &status);
    fits_close_file(out, &status);
    EXPECT_EQ(0, status);
}

} // namespace
