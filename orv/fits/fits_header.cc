/*
 * Reads a FITS header from a file one record at a time, files each card under its category, keeps
 * the geometry (BITPIX, axis lengths, data offset and length) and BSCALE and BZERO, and writes the
 * header back as text. readHeader reads each record at dataOffset and hands it to parseRecord.
 * That sends the first cards to parseMandatory and parseNaxis and the rest through routeParsedCard
 * into addValueCard, addCommentCard or the junk list, and stops at END; checkNaxis then checks the
 * axis cards and sizes the data. While a header is read, a ReadingIndex maps keywords to list
 * places so that replacing a card by keyword is a lookup; file() keeps that map in step with the
 * lists. copy clones every list before it changes anything, and writeHeader emits the lists in a
 * fixed order, padded to whole records.
 */
#include "orv/fits/fits_header.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include "orv/fits/fits_file.h"
#include "util/region.h"
#include "util/stringfac.h"
#include "util/uexception.h"
#include "util/utdate.h"

namespace orv {

namespace {

using Phys = FitsPhysical_;
// parseRecord steps through a record CARD bytes at a time while the offset stays below RECORD.
constexpr std::size_t CARD = Phys::CARD_LENGTH;
constexpr std::size_t RECORD = Phys::RECORD_LENGTH;

// The commentary keywords, taken from the rows of the known-keyword table that KnownId numbers
// ID_COMMENT, ID_HISTORY and ID_BLANK.
const char *const COMMENT_KEY = FitsKnownList::KEY[18].keyword;
const char *const HISTORY_KEY = FitsKnownList::KEY[19].keyword;
const char *const BLANK_KEY = FitsKnownList::KEY[20].keyword;

// Row numbers in FitsKnownList::KEY of the keywords this file compares with what_id(); they must
// follow that table's order.
enum KnownId {
    ID_SIMPLE = 0,
    ID_BITPIX = 1,
    ID_NAXIS = 2,
    ID_XTENSION = 3,
    ID_PCOUNT = 4,
    ID_GCOUNT = 5,
    ID_EXTEND = 6,
    ID_BLOCKED = 9,
    ID_EPOCH = 15,
    ID_COMMENT = 18,
    ID_HISTORY = 19,
    ID_BLANK = 20,
    ID_BSCALE = 21,
    ID_BZERO = 22
};

// Exact string comparison. parseCard, getComment, getValueCard and eraseCard use it to keep these
// keywords out of the value lists and in commentaryList.
bool isCommentaryKeyword(const std::string &keyword)
{
    return keyword == COMMENT_KEY || keyword == HISTORY_KEY || keyword == BLANK_KEY;
}

// Characters a number of a card value may consist of; strtod would also
// take hexadecimal digits, "inf" and "nan", which FITS does not know.
bool isNumberText(const char *begin, const char *end)
{
    // An empty range passes; parseCard excludes it by first requiring that strtod consumed
    // something.
    for (const char *p = begin; p != end; ++p)
        if (!std::strchr(" +-.0123456789EeDd", *p))
            return false;
    return true;
}

} // namespace

// --- keyword index --------------------------------------------------------------

struct FitsHeader::KeywordIndex {
    // In list order; a keyword has almost always one card per list.
    using Places = std::vector<CardList::iterator>;
    using Map = std::map<std::string, Places>;
    // The lists whose cards are found and replaced by keyword.
    std::pair<CardList *, Map> lists[5];

    // Finds an indexed list by its address. mandatoryList, naxisList and commentaryList are never
    // indexed and give null, and every caller then falls back to a linear scan.
    Map *of(const CardList &list)
    {
        for (auto &entry : lists)
            if (entry.first == &list)
                return &entry.second;
        return nullptr;
    }
    // The places of keyword's cards in an indexed list; null when it has none.
    Places *find(Map &map, const std::string &keyword)
    {
        const auto at = map.find(keyword);
        // A vector emptied by earlier erasures counts as absent, so no erased place is ever handed
        // out.
        return at == map.end() || at->second.empty() ? nullptr : &at->second;
    }
};

// Keeps the keyword index for the time a header is read; nothing but the
// reading changes the lists then.
class FitsHeader::ReadingIndex {
public:
    // Indexes the cards already in the five lists as well as those the reading adds, so that a
    // card read later replaces an earlier one of the same keyword. Null entries are skipped, and
    // each keyword's places follow list order.
    explicit ReadingIndex(FitsHeader &header) : header(header)
    {
        header.index.reset(new KeywordIndex{{{&header.extensionList, {}},
                                             {&header.otherList, {}},
                                             {&header.arrayList, {}},
                                             {&header.userList, {}},
                                             {&header.junkList, {}}}});
        for (auto &entry : header.index->lists) {
            CardList &list = *entry.first;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it)
                    entry.second[(*it)->getKeyword()].push_back(it);
        }
    }
    // Runs also when readHeader throws, since the object lives on its stack. From then on find and
    // erase go back to scanning the lists.
    ~ReadingIndex() { header.index.reset(); }
    // One object per index: a copy would drop the index a second time in its destructor.
    ReadingIndex(const ReadingIndex &) = delete;
    ReadingIndex &operator=(const ReadingIndex &) = delete;

private:
    FitsHeader &header;
};

void FitsHeader::file(CardList &list, std::unique_ptr<FitsCard> card, bool front)
{
    // The keyword is read before the card is moved into the list; a null card is filed but never
    // indexed.
    const std::string keyword = card ? card->getKeyword() : std::string();
    const bool known = card != nullptr;
    const auto at = list.insert(front ? list.begin() : list.end(), std::move(card));
    // Outside reading, or for a list that is not indexed, the insertion alone is enough.
    KeywordIndex::Map *map = index ? index->of(list) : nullptr;
    if (!map || !known)
        return;
    // A card filed at the front also goes first among its keyword's places, so findCardInList,
    // which returns the first place, finds it.
    KeywordIndex::Places &places = (*map)[keyword];
    places.insert(front ? places.begin() : places.end(), at);
}

// --- construction --------------------------------------------------------------

FitsHeader::FitsHeader()
    : quiet(false), bitpix(8), bytpix(1), naxis(0), extend(false), pcount(0), gcount(1),
      bscale(1.0), bzero(0.0), dataOffset(RECORD), dataLength(0)
{
}

// naxis -1 tells parseRecord that the mandatory cards are still to come, and dataOffset 0 tells
// parseMandatory to expect SIMPLE.
FitsHeader::FitsHeader(const std::string &file, bool quiet, bool allJunk) : FitsHeader()
{
    this->quiet = quiet;
    naxis = -1;
    dataOffset = 0;
    readHeader(file, allJunk);
}

// Any nonzero offset makes parseMandatory expect XTENSION; an offset of 0 reads the primary header
// instead.
FitsHeader::FitsHeader(const std::string &file, bool quiet, bool allJunk, long offset)
    : FitsHeader()
{
    this->quiet = quiet;
    naxis = -1;
    extend = true;
    dataOffset = offset;
    readHeader(file, allJunk);
}

// The third argument is ignored; quiet is set after copy, which takes the other header's value.
FitsHeader::FitsHeader(const FitsHeader &other, bool quiet, bool) : FitsHeader()
{
    copy(other);
    this->quiet = quiet;
}

FitsHeader &FitsHeader::operator=(const FitsHeader &other)
{
    if (this != &other)
        copy(other);
    return *this;
}

FitsHeader::~FitsHeader() = default;

void FitsHeader::describeSelf(std::ostream &os) const
{
    // Prints only the lengths already measured, so a header whose axis cards are not yet checked
    // prints none.
    os << "SIMPLE = T, BITPIX = " << bitpix << ", NAXIS = " << naxis << std::endl;
    for (int i = 0; i < naxis && i < static_cast<int>(naxes.size()); ++i)
        os << "  NAXIS" << i + 1 << " = " << naxes[i] << std::endl;
}

void FitsHeader::warn(const std::string &text) const
{
    // The text goes out as given, so callers end it with a newline.
    if (!quiet)
        std::cerr << text;
}

// --- card images --------------------------------------------------------------

FitsCard *FitsHeader::parseCard(const std::string &image) const
{
    if (image.size() != CARD)
        throw FitsException("card image must have 80 characters");
    // The keyword keeps its trailing blanks, the form in which every comparison in this file is
    // made.
    const std::string keyword = image.substr(0, Phys::KEYWORD_LENGTH);

    // Commentary keywords have no value, whatever columns 9 and 10 hold; their
    // text is kept as it stands, leading blanks included, so that the card is
    // written back as it was read. A wholly blank card is commentary too.
    if (isCommentaryKeyword(keyword))
        return new FitsCommentCard(keyword, image.substr(Phys::KEYWORD_LENGTH));

    // Without "= " after the keyword the card is junk and keeps all its text, which is how
    // CONTINUE cards reach routeParsedCard.
    if (image.compare(Phys::KEYWORD_LENGTH, 2, "= ") != 0)
        return new FitsJunkCard(keyword, image.substr(Phys::KEYWORD_LENGTH));

    // A value field of nothing but blanks throws; parseRecord catches this and files the card as
    // junk.
    const std::size_t start = image.find_first_not_of(' ', Phys::VALUE_MIN_START);
    if (start == std::string::npos)
        throw FitsException("value is undefined");
    const char first = image[start];

    if (first == '\'') {
        // A doubled quote stands for one quote of the value.
        std::string value;
        // Walks quote by quote: for the field 'it''s' the doubled quote appends one quote and the
        // scan resumes after it, giving the value it's.
        std::size_t from = start + 1;
        std::size_t close;
        for (;;) {
            const std::size_t quote = image.find('\'', from);
            if (quote == std::string::npos)
                throw FitsException("closing quote of string is missing");
            value.append(image, from, quote - from);
            // A quote in the last column, or one that is not followed by another quote, closes the
            // string.
            if (quote == CARD - 1 || image[quote + 1] != '\'') {
                close = quote;
                break;
            }
            // A doubled quote that ends in the last column leaves no room for the closing quote.
            if (quote + 2 > CARD - 1)
                throw FitsException("quote missmatch in string");
            value += '\'';
            from = quote + 2;
        }
        // Trailing blanks are dropped, but a value of blanks only, such as '   ', keeps one blank;
        // the empty string '' stays empty.
        const std::size_t last = value.find_last_not_of(' ');
        if (last != std::string::npos)
            value.erase(last + 1);
        else if (!value.empty())
            value = " ";
        // Fixed format means the opening quote sits at the first value column and the closing
        // quote at or beyond FIXED_STRING_MIN_END; an empty string is never fixed.
        const bool fixed = !value.empty() &&
                           start == static_cast<std::size_t>(Phys::VALUE_MIN_START) &&
                           close >= static_cast<std::size_t>(Phys::FIXED_STRING_MIN_END);
        // Text after the closing quote must be blank or a comment, or getCardComment throws.
        const std::string comment = getCardComment(image.substr(close + 1));
        return new FitsStringCard(keyword, value, fixed, comment);
    }

    if (first == 'T' || first == 'F') {
        const std::string comment = getCardComment(image.substr(start + 1));
        // Only the first letter is read, so TRUE fails: getCardComment finds R where a slash or
        // blank must be.
        return new FitsBoolCard(keyword, first == 'T', start == Phys::FIXED_VALUE_END - 1, comment);
    }

    // A copy, so that a D exponent can be rewritten in place.
    std::string text = image.substr(Phys::VALUE_MIN_START);
    const char *begin = text.c_str();
    char *intEnd;
    char *floatEnd;
    // errno is cleared so that ERANGE reflects strtol alone; it is read before strtod runs.
    errno = 0;
    // Both parses start at the same column: for 42 they stop together and make an integer card,
    // while for 4.2 strtol stops at the dot and a float card results.
    const long intValue = std::strtol(begin, &intEnd, 10);
    const bool intOverflow = errno == ERANGE;
    double floatValue = std::strtod(begin, &floatEnd);
    if (*floatEnd == 'D' || *floatEnd == 'd') {
        // A D exponent is legal FITS; read it as E.
        text[floatEnd - begin] = 'E';
        char *end;
        const double value = std::strtod(begin, &end);
        // Taken only when digits follow the exponent letter, so 1D5 becomes 1E5, a float card of
        // 100000. For 1D or 1D+, strtod stops at the letter again and the original character is
        // put back.
        if (end > floatEnd + 1) {
            floatValue = value;
            floatEnd = end;
        } else {
            text[floatEnd - begin] = image[Phys::VALUE_MIN_START + (floatEnd - begin)];
        }
    }
    // Nothing parsed, or a character outside the FITS number alphabet such as the x of 0x1A, turns
    // a card with a slash anywhere in its value field into junk; otherwise the card is an error.
    if (floatEnd == begin || !isNumberText(begin, floatEnd)) {
        if (image.find('/', Phys::VALUE_MIN_START) != std::string::npos)
            return new FitsJunkCard(keyword, image.substr(Phys::KEYWORD_LENGTH));
        throw FitsException("neither value nor comment");
    }
    const std::size_t end = Phys::VALUE_MIN_START + (floatEnd - begin);
    // A number is fixed format when it ends exactly at FIXED_VALUE_END.
    const bool fixed = end == static_cast<std::size_t>(Phys::FIXED_VALUE_END);
    const std::string comment = getCardComment(image.substr(end));
    std::unique_ptr<FitsCard> card;
    // A value beyond the range of long, such as a 20-digit integer, is kept as a float card.
    if (intEnd == floatEnd && !intOverflow)
        card.reset(new FitsIntCard(keyword, intValue, fixed, comment));
    else
        card.reset(new FitsFloatCard(keyword, floatValue, fixed, comment));
    // The value text as read, from its first non-blank to the end of the number.
    card->setReadText(image.substr(start, end - start));
    return card.release();
}

std::string FitsHeader::getCardComment(const std::string &rest) const
{
    // The first non-blank after the value must be a slash. The comment is the text after it with
    // blanks trimmed at both ends, or empty when only blanks follow.
    const std::size_t slash = rest.find_first_not_of(' ');
    if (slash == std::string::npos)
        return "";
    if (rest[slash] != '/')
        throw FitsException("neither comment nore blanks after value");
    const std::size_t first = rest.find_first_not_of(' ', slash + 1);
    if (first == std::string::npos)
        return "";
    return rest.substr(first, rest.find_last_not_of(' ') - first + 1);
}

// --- reading ------------------------------------------------------------------

void FitsHeader::readHeader(const std::string &file, bool allJunk)
{
    fitsdata::Descriptor in(::open(file.c_str(), O_RDONLY));
    // A failed open gives size -1 and the same error as an unreadable size.
    const long size = in.fd < 0 ? -1 : fitsdata::fileSize(in.fd);
    if (size < 0)
        throw FitsException("cannot open file '" + file + "' for reading");
    // An offset at or past the end of the file means there is no further header. Offset 0 always
    // passes, so an empty file fails later as too short.
    if (dataOffset < 0 || (dataOffset > 0 && dataOffset >= size))
        throw FitsException("no further extensions");

    ReadingIndex indexed(*this);
    // Keeps a CONTINUE card from attaching to a card of an earlier header.
    lastParsed = nullptr;
    std::string record(RECORD, ' ');
    for (;;) {
        // Only whole records are read: a file that ends inside its header is an
        // error, never a read past its end.
        if (size - dataOffset < static_cast<long>(RECORD)) {
            if (naxis == -1)
                throw FitsException("file '" + file + "' is too short to hold a FITS header");
            throw FitsException("FITS file '" + file + "' is truncated: no END card in its header");
        }
        if (!fitsdata::readAt(in.fd, reinterpret_cast<unsigned char *>(&record[0]), RECORD,
                              dataOffset))
            throw FitsException("cannot read file '" + file + "'");
        // parseRecord gives the record length to go on, or 0 once it has found END.
        const unsigned long reached = parseRecord(record, allJunk);
        dataOffset += static_cast<long>(reached);
        if (reached == 0)
            break;
    }
    // Moves dataOffset past the record that holds END, to the first byte of the data segment,
    // which measureAxes needs for its size check.
    dataOffset += RECORD;
    lastParsed = nullptr;
    // The axis cards are checked only after END, since they may span records.
    checkNaxis();
}

unsigned long FitsHeader::parseRecord(const std::string &record, bool allJunk)
{
    unsigned long offset = 0;
    // The first record opens with the mandatory cards. Axis cards that run past a record's end are
    // collected from offset 0 of the next one.
    if (naxis == -1)
        offset = parseMandatory(record);
    else if (naxisList.size() < static_cast<std::size_t>(naxis))
        offset = parseNaxis(record, 0);

    for (; offset < RECORD; offset += CARD) {
        const std::string image = record.substr(offset, CARD);
        if (image.compare(0, Phys::KEYWORD_LENGTH, FitsKnownList::KEY[48].keyword) == 0) {
            // END is accepted only when the last non-blank of the record is its D, at offset+2:
            // any text later in the card or the record is refused unless allJunk is set.
            const std::size_t lastNonBlank = record.find_last_not_of(' ');
            if (allJunk || lastNonBlank == offset + 2)
                return 0;
            std::string where;
            // Formatting the offsets can throw in turn; that failure is reported as the
            // FitsException.
            try {
                where = "END: " + util::StringFactory::toString(static_cast<int>(offset), 4) +
                        ", non blank: " +
                        util::StringFactory::toString(static_cast<int>(lastNonBlank), 4);
            } catch (const util::StringException &e) {
                throw FitsException(std::string("Header corrupted after END\nand caught exception "
                                                "while parsing exception: ") +
                                    e.what());
            }
            throw FitsException("Header corrupted after END\n" + where);
        }
        if (allJunk) {
            addJunkCard(image);
            continue;
        }
        // A card that fails to parse or file, such as a mandatory keyword that addValueCard
        // refuses, does not stop the reading: it goes to the junk list, and no CONTINUE may attach
        // to it.
        try {
            routeParsedCard(image);
        } catch (const FitsException &e) {
            if (!quiet)
                std::cerr << image << std::endl << e.what() << "\nAdding to junk list\n";
            addJunkCard(image);
            lastParsed = nullptr;
        }
    }
    return offset;
}

void FitsHeader::routeParsedCard(const std::string &image)
{
    std::unique_ptr<FitsCard> card(parseCard(image));
    if (!card) {
        lastParsed = nullptr;
        return;
    }
    if (card->isJunk()) {
        // A CONTINUE card right after a parsed card is kept with that card and written after it by
        // writeCardsOfList.
        if (card->getKeyword() == "CONTINUE" && lastParsed) {
            lastParsed->addContinuation(image);
            return;
        }
        file(junkList, std::move(card));
        lastParsed = nullptr;
        return;
    }
    // The pointer is taken before ownership passes to a list. lastParsed is set only when filing
    // succeeds, since a throw leaves it untouched.
    FitsCard *filed = card.get();
    if (card->isCommentary())
        addCommentCard(card.release());
    else
        addValueCard(card.release());
    lastParsed = filed;
}

unsigned long FitsHeader::parseMandatory(const std::string &record)
{
    // Which header is read is told by the offset alone: 0 is the primary header, anything else an
    // extension.
    const bool primary = dataOffset == 0;
    // Clears mandatoryList before throwing, so a refused header keeps no half-read mandatory
    // cards.
    auto fail = [this](const char *message) {
        mandatoryList.clear();
        throw FitsException(message);
    };
    // Something that does not begin like a FITS header is said to be so,
    // rather than reported with the error of its first line.
    const std::string firstKeyword = record.substr(0, Phys::KEYWORD_LENGTH);
    // The raw keyword is tested before any card is parsed, so a file that is not FITS at all gets
    // this message rather than a parse error.
    if (primary && firstKeyword != FitsKnownList::KEY[ID_SIMPLE].keyword)
        fail("FITS file not SIMPLE");
    if (!primary && firstKeyword != FitsKnownList::KEY[ID_XTENSION].keyword)
        fail("FITS extension does not start with XTENSION");

    std::vector<FitsCard *> cards;
    // The first three cards are taken by position, as SIMPLE or XTENSION, then BITPIX, then NAXIS.
    for (std::size_t i = 0; i < 3; ++i) {
        mandatoryList.emplace_back(parseCard(record.substr(i * CARD, CARD)));
        cards.push_back(mandatoryList.back().get());
    }

    if (primary) {
        if (!cards[0] || cards[0]->what_id() != ID_SIMPLE)
            fail("FITS file not SIMPLE");
        if (!cards[0]->getBool())
            fail("FITS file not SIMPLE (SIMPLE not true)");
    } else if (!cards[0] || cards[0]->what_id() != ID_XTENSION) {
        fail("FITS extension does not start with XTENSION");
    }

    if (!cards[1] || cards[1]->what_id() != ID_BITPIX)
        fail("FITS file has no BITPIX");
    const long bitpixValue = cards[1]->getInt();
    // A separate exception type lets callers tell a legal but unsupported file from a broken one.
    if (bitpixValue == 64) {
        mandatoryList.clear();
        throw FitsUnsupportedException("FITS file has BITPIX 64 (64-bit integers), which is not "
                                       "read (only BITPIX 8, 16, 32, -32 and -64 are)");
    }
    // The range is checked before the narrowing cast, so a huge value cannot wrap into a legal
    // BITPIX.
    if (bitpixValue < INT_MIN || bitpixValue > INT_MAX ||
        !FitsKnownList::isLegalBitpix(static_cast<int>(bitpixValue)))
        fail("FITS file has invalid BITPIX (not 8, 16, 32, -32 , -64)");
    bitpix = static_cast<int>(bitpixValue);
    bytpix = FitsKnownList::bytesPerPixel(bitpix);

    // Compared by keyword text: NAXISn cards share ID_NAXIS, which measureAxes relies on, so the
    // id alone cannot tell them apart.
    if (!cards[2] || cards[2]->getKeyword() != "NAXIS   ")
        fail("FITS file has no NAXIS");
    const long naxisValue = cards[2]->getInt();
    if (naxisValue < FitsKnownList::NAXIS_LO_LIMIT || naxisValue > FitsKnownList::NAXIS_HI_LIMIT)
        fail("FITS file has invalid NAXIS ( < 0 or > 999)");
    naxis = static_cast<int>(naxisValue);

    // With no axes, ordinary cards begin right after the third card.
    if (naxis == 0)
        return 3 * CARD;
    return parseNaxis(record, 3 * CARD);
}

unsigned long FitsHeader::parseNaxis(const std::string &record, unsigned long offset)
{
    // Takes cards purely by position until naxis are collected or the record ends; measureAxes
    // rejects any that are not NAXISn in order.
    while (naxisList.size() < static_cast<std::size_t>(naxis) && offset < RECORD) {
        const std::string image = record.substr(offset, CARD);
        // END among the axis cards would otherwise be swallowed as one of them.
        if (image.compare(0, Phys::KEYWORD_LENGTH, FitsKnownList::KEY[48].keyword) == 0) {
            naxisList.clear();
            throw FitsException("invalid NAXIS setting (NAXIS key missing)");
        }
        naxisList.emplace_back(parseCard(image));
        offset += CARD;
    }
    return offset;
}

void FitsHeader::checkNaxis()
{
    // The lengths are cleared first, and the axis cards are dropped on failure, so a failed check
    // leaves no stale geometry.
    naxes.clear();
    Axes axes;
    try {
        axes = measureAxes(naxisList, naxis, bytpix, LONG_MAX);
    } catch (const FitsException &) {
        naxisList.clear();
        throw;
    }
    naxes = std::move(axes.lengths);
    dataLength = axes.dataLength;
}

FitsHeader::Axes FitsHeader::measureAxes(const CardList &cards, int count, int bytesPerPixel,
                                         long maxPixels) const
{
    const char *const missing = "invalid NAXIS setting (NAXIS key missing)";
    const char *const tooLarge = "invalid or insane NAXIS setting (data segment too large)";
    // NAXIS 0, or the -1 of a header not yet read, means no data segment.
    if (count <= 0)
        return Axes(); // no data segment
    if (cards.size() != static_cast<std::size_t>(count))
        throw FitsException(missing);
    Axes axes;
    long product = 1;
    long expected = 1;
    for (const auto &card : cards) {
        if (!card || card->what_id() != ID_NAXIS)
            throw FitsException(missing);
        // The axis number comes from columns 6 to 8 of the keyword, so "NAXIS2  " gives 2; the
        // numbers must run 1, 2, 3 and so on.
        const std::string number = card->getKeyword().substr(5, 3);
        const long n = std::strtol(number.c_str(), nullptr, 10);
        if (n != expected)
            throw FitsException("invalid NAXIS list (NAXIS keys missordered)");
        const long length = card->getInt();
        if (length < 1)
            throw FitsException("invalid or insane NAXIS setting (NAXIS negative or 0)");
        // Each length must fit in int, where it is stored, and the running product must neither
        // overflow nor exceed maxPixels: 100, 200 and 4 give 80000.
        if (length > INT_MAX || __builtin_mul_overflow(product, length, &product) ||
            product > maxPixels)
            throw FitsException(tooLarge);
        axes.lengths.push_back(static_cast<int>(length));
        expected = n + 1;
    }
    // The end of the data, rounded up to whole records, must be a file offset.
    long pixels;
    long bytesPerGroup;
    // dataLength is (pixels + PCOUNT) * GCOUNT * bytes per pixel: 100 by 200 pixels at BITPIX -32
    // with PCOUNT 0 and GCOUNT 1 give 80000 bytes. The last test keeps dataOffset plus a record
    // plus the data within long.
    if (pcount < 0 || gcount < 0 || __builtin_add_overflow(product, pcount, &pixels) ||
        __builtin_mul_overflow(gcount, static_cast<long>(bytesPerPixel), &bytesPerGroup) ||
        __builtin_mul_overflow(pixels, bytesPerGroup, &axes.dataLength) ||
        axes.dataLength > LONG_MAX - dataOffset - static_cast<long>(RECORD))
        throw FitsException(tooLarge);
    return axes;
}

// --- filing cards -------------------------------------------------------------

void FitsHeader::addValueCard(FitsCard *raw)
{
    // Ownership is taken first, so the card is deleted on every throw below.
    std::unique_ptr<FitsCard> card(raw);
    const std::string keyword = card->getKeyword();
    const int id = card->what_id();

    if (card->isMandatory())
        throw FitsException("mandatory keywords may only be (re)set via constructor");
    if (card->isCommentary())
        throw FitsException("commentary card, try addCommentCard()");

    // An extension card replaces any earlier card and junk card of its keyword. PCOUNT, GCOUNT and
    // EXTEND are cached, and EXTEND goes to the front of its list.
    if (card->isExtension()) {
        eraseCardsFromJunkList(keyword);
        eraseCardFromList(keyword, extensionList);
        if (id == ID_PCOUNT)
            pcount = card->getInt();
        if (id == ID_GCOUNT)
            gcount = card->getInt();
        if (id == ID_EXTEND) {
            extend = card->getBool();
            file(extensionList, std::move(card), true);
        } else {
            file(extensionList, std::move(card));
        }
        return;
    }

    if (card->isDate() || card->isOther()) {
        std::unique_ptr<FitsCard> equinox;
        // Tested before any card is erased. A real EQUINOX card read later replaces the derived
        // one, since it erases by keyword.
        const bool hasEquinox = findCardInList("EQUINOX ", otherList) != nullptr;
        if (id == ID_EPOCH && !hasEquinox)
            equinox.reset(new FitsFloatCard("EQUINOX ", card->getFloat(), true,
                                            "taken from deprecated EPOCH keyword"));
        eraseCardsFromJunkList(keyword);
        eraseCardFromList(keyword, otherList);
        if (card->isDate()) {
            file(otherList, std::move(card), true);
            return;
        }
        if (id == ID_BLOCKED)
            warn("BLOCKED is deprecated, discarding card when writing\n");
        // The EPOCH card itself is filed in both cases; a derived EQUINOX goes in just before it.
        if (id == ID_EPOCH) {
            if (equinox) {
                file(otherList, std::move(equinox));
                warn("EPOCH is deprecated, renaming to EQUINOX when writing\n");
            } else {
                warn("EPOCH is deprecated, discarding card when writing\n");
            }
        }
        file(otherList, std::move(card));
        return;
    }

    if (card->isArray()) {
        // The cached BSCALE and BZERO are the values the data readers apply.
        if (id == ID_BSCALE)
            bscale = card->getFloat();
        if (id == ID_BZERO)
            bzero = card->getFloat();
        eraseCardsFromJunkList(keyword);
        eraseCardFromList(keyword, arrayList);
        file(arrayList, std::move(card));
        return;
    }

    // Junk cards are kept side by side, never replaced by keyword.
    if (card->isJunk()) {
        file(junkList, std::move(card));
        return;
    }
    eraseCardsFromJunkList(keyword);
    eraseCardFromList(keyword, userList);
    file(userList, std::move(card));
}

void FitsHeader::addCommentCard(FitsCard *raw)
{
    std::unique_ptr<FitsCard> card(raw);
    if (!card->isCommentary())
        throw FitsException("no commentary card, try addValueCard()");
    const int id = card->what_id();
    if (id != ID_COMMENT && id != ID_HISTORY && id != ID_BLANK)
        throw FitsException("strange! got commentary but not COMMENT, HISTORY or blank");
    // Commentary cards are only appended, in the order they come, and never replace one another.
    commentaryList.push_back(std::move(card));
}

void FitsHeader::addJunkCard(const std::string &image)
{
    std::string card = image;
    // Padded or cut to one card, so that both substrings exist even for a short image.
    card.resize(CARD, ' ');
    addJunkCard(card.substr(0, Phys::KEYWORD_LENGTH), card.substr(Phys::KEYWORD_LENGTH));
}

// --- geometry -----------------------------------------------------------------

int FitsHeader::getNaxis(int i) const
{
    // Axes are numbered from 1. Before checkNaxis has run, naxes is empty and every request
    // throws.
    if (i < 1 || i > naxis || i > static_cast<int>(naxes.size()))
        throw FitsException("Request for unset NAXIS parameter");
    return naxes[i - 1];
}

util::Region FitsHeader::getFullRegion() const
{
    // One dimension per axis, each running from 1 to its length; a header with NAXIS -1 or 0 gives
    // a region of no dimensions.
    util::Region full(static_cast<unsigned long>(naxis > 0 ? naxis : 0));
    for (int i = 1; i <= naxis && i <= static_cast<int>(naxes.size()); ++i)
        full.setRange(i, 1, naxes[i - 1]);
    return full;
}

void FitsHeader::testRegion(const util::Region &r) const
{
    // The region must have as many dimensions as the image, with 1 <= start <= end <= length in
    // each: for an image of 100 by 200, the region 1..50 by 10..200 passes and 0..5 by 1..10
    // throws.
    bool inside = naxis >= 0 && r.getDimensions() == static_cast<unsigned long>(naxis);
    for (int j = 1; inside && j <= naxis; ++j)
        inside = r.getStart(j) >= 1 && r.getStart(j) <= r.getEnd(j) && r.getEnd(j) <= naxes[j - 1];
    if (!inside)
        throw FitsException("request for illegal region:\n" + r.toString() + " is no subarray of " +
                            getFullRegion().toString());
}

// --- editing ------------------------------------------------------------------

void FitsHeader::addValueCard(const std::string &keyword, int value, std::string comment,
                              bool fixed)
{
    // Widened to long; every integer card holds a long.
    addValueCard(keyword, static_cast<long>(value), std::move(comment), fixed);
}

void FitsHeader::addValueCard(const std::string &keyword, long value, std::string comment,
                              bool fixed)
{
    addValueCard(new FitsIntCard(keyword, value, fixed, std::move(comment)));
}

void FitsHeader::addValueCard(const std::string &keyword, bool value, std::string comment,
                              bool fixed)
{
    addValueCard(new FitsBoolCard(keyword, value, fixed, std::move(comment)));
}

void FitsHeader::addValueCard(const std::string &keyword, const std::string &value,
                              std::string comment, bool fixed)
{
    addValueCard(new FitsStringCard(keyword, value, fixed, std::move(comment)));
}

void FitsHeader::addValueCard(const std::string &keyword, const char *value, std::string comment,
                              bool fixed)
{
    // Without this overload a string literal would pick the bool overload, because converting a
    // pointer to bool beats converting it to std::string.
    addValueCard(keyword, std::string(value), std::move(comment), fixed);
}

void FitsHeader::addValueCard(const std::string &keyword, float value, std::string comment,
                              bool fixed)
{
    addValueCard(keyword, static_cast<double>(value), std::move(comment), fixed);
}

void FitsHeader::addValueCard(const std::string &keyword, double value, std::string comment,
                              bool fixed)
{
    addValueCard(new FitsFloatCard(keyword, value, fixed, std::move(comment)));
}

// Goes through addValueCard, which replaces any earlier BSCALE card and updates the cached scale.
void FitsHeader::setBscale(double value)
{
    addValueCard("BSCALE  ", value, "REAL = DATA * BSCALE + BZERO", true);
}

void FitsHeader::setBzero(double value)
{
    addValueCard("BZERO   ", value, "DATA-OFFSET", true);
}

void FitsHeader::addComment(const std::string &text)
{
    addCommentChunks(COMMENT_KEY, text);
}

void FitsHeader::addHistory(const std::string &text)
{
    addCommentChunks(HISTORY_KEY, text);
}

void FitsHeader::addCommentChunks(const std::string &keyword, const std::string &text)
{
    // Cut at blanks where possible; no character is dropped. Every card is
    // made before one is added, so that a text refused in any card adds none.
    const std::size_t chunk = Phys::COMMENT_MAX_LENGTH;
    std::vector<std::unique_ptr<FitsCard>> cards;
    std::size_t start = 0;
    std::size_t limit = chunk;
    // Were the chunk length 10, "alpha beta gamma delta" would give "alpha beta", " gamma" and "
    // delta": each cut falls after the last non-blank before a blank, and the blank opens the next
    // card.
    while (limit < text.size()) {
        const std::size_t blank = text.rfind(' ', limit);
        std::size_t end =
            blank == std::string::npos ? std::string::npos : text.find_last_not_of(' ', blank);
        // A stretch with no usable blank is cut hard at limit.
        if (end == std::string::npos || end < start)
            end = limit;
        cards.emplace_back(new FitsCommentCard(keyword, text.substr(start, end - start + 1)));
        start = end + 1;
        limit = end + chunk;
    }
    // The rest, or an empty card for empty text.
    cards.emplace_back(new FitsCommentCard(keyword, text.substr(start)));
    for (std::unique_ptr<FitsCard> &card : cards)
        addCommentCard(card.release());
}

void FitsHeader::addCommentCard(const std::string &keyword, const std::string &text)
{
    // A keyword that is not commentary is not an error: its text goes to the junk list.
    if (isCommentaryKeyword(keyword))
        addCommentCard(new FitsCommentCard(keyword, text));
    else
        addJunkCard(keyword, text);
}

void FitsHeader::addJunkCard(const std::string &keyword, const std::string &text)
{
    file(junkList, std::unique_ptr<FitsCard>(new FitsJunkCard(keyword, text)));
}

void FitsHeader::addJunkCard(FitsCard *card)
{
    file(junkList, std::unique_ptr<FitsCard>(card));
}

// --- reading back ---------------------------------------------------------------

FitsCard *FitsHeader::getValueCard(const std::string &keyword) const
{
    // Lists are searched in this order and the first match wins, so junk is consulted only when no
    // value list holds the keyword.
    for (const CardList *list :
         {&mandatoryList, &naxisList, &extensionList, &arrayList, &otherList, &userList, &junkList})
        if (FitsCard *card = findCardInList(keyword, *list))
            return card;
    if (isCommentaryKeyword(keyword))
        throw FitsException("use getComment or getHistory to read keyword '" + keyword + "'");
    throw FitsException("cannot find keyword '" + keyword + "'");
}

double FitsHeader::getFloat(const std::string &keyword) const
{
    return getValueCard(keyword)->getFloat();
}

long FitsHeader::getInt(const std::string &keyword) const
{
    return getValueCard(keyword)->getInt();
}

bool FitsHeader::getBool(const std::string &keyword) const
{
    return getValueCard(keyword)->getBool();
}

std::string FitsHeader::getString(const std::string &keyword) const
{
    return getValueCard(keyword)->getString();
}

bool FitsHeader::isFixed(const std::string &keyword) const
{
    return getValueCard(keyword)->isFixed();
}

std::string FitsHeader::getComment(const std::string &keyword) const
{
    // For a commentary keyword, the texts of all its cards are joined in the order they were
    // added, each ending in a newline; an empty string means there are none.
    if (!isCommentaryKeyword(keyword))
        return getValueCard(keyword)->getComment();
    std::string text;
    for (const auto &card : commentaryList)
        if (card->getKeyword() == keyword)
            text += card->getComment() + "\n";
    return text;
}

std::string FitsHeader::getComment() const
{
    return getComment(COMMENT_KEY);
}

std::string FitsHeader::getHistory() const
{
    return getComment(HISTORY_KEY);
}

// --- erasing --------------------------------------------------------------------

int FitsHeader::eraseCard(const std::string &keyword)
{
    // Mandatory and axis cards can be changed only through the constructors.
    if (findCardInList(keyword, mandatoryList) || findCardInList(keyword, naxisList))
        throw FitsException("cannot erase mandatory card '" + keyword + "'");
    // Every card of the keyword goes, and the result is 0 even when none existed.
    if (isCommentaryKeyword(keyword)) {
        commentaryList.remove_if(
            [&](const std::unique_ptr<FitsCard> &card) { return card->getKeyword() == keyword; });
        return 0;
    }
    // Only the first card in the first list that holds the keyword is erased, and junk cards of
    // that keyword then stay.
    for (CardList *list : {&extensionList, &arrayList, &otherList, &userList})
        if (eraseCardFromList(keyword, *list) == 0)
            return 0;
    // -1 means the keyword was found nowhere.
    return eraseCardsFromJunkList(keyword) > 0 ? 0 : -1;
}

int FitsHeader::eraseCardFromList(const std::string &keyword, CardList &list)
{
    // The index yields the first place directly; its entry is dropped with the card so that find
    // stays correct.
    if (KeywordIndex::Map *map = index ? index->of(list) : nullptr) {
        KeywordIndex::Places *places = index->find(*map, keyword);
        if (!places)
            return -1;
        list.erase(places->front());
        places->erase(places->begin());
        return 0;
    }
    // Without an index, the first matching card in list order is erased.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it && (*it)->getKeyword() == keyword) {
            list.erase(it);
            return 0;
        }
    return -1;
}

int FitsHeader::eraseCardsFromJunkList(const std::string &keyword)
{
    // Every junk card of the keyword goes; the result counts them.
    if (KeywordIndex::Map *map = index ? index->of(junkList) : nullptr) {
        KeywordIndex::Places *places = index->find(*map, keyword);
        if (!places)
            return 0;
        for (const auto &at : *places)
            junkList.erase(at);
        const int erased = static_cast<int>(places->size());
        places->clear();
        return erased;
    }
    int erased = 0;
    for (auto it = junkList.begin(); it != junkList.end();)
        if ((*it)->getKeyword() == keyword) {
            it = junkList.erase(it);
            ++erased;
        } else {
            ++it;
        }
    return erased;
}

FitsCard *FitsHeader::findCardInList(const std::string &keyword, const CardList &list) const
{
    // Returns the first place, which is the first card in list order unless a later card was filed
    // at the front.
    if (KeywordIndex::Map *map = index ? index->of(list) : nullptr) {
        KeywordIndex::Places *places = index->find(*map, keyword);
        return places ? places->front()->get() : nullptr;
    }
    for (const auto &card : list)
        if (card && card->getKeyword() == keyword)
            return card.get();
    return nullptr;
}

void FitsHeader::clearCardList(CardList &list)
{
    list.clear();
}

// --- copying --------------------------------------------------------------------

namespace {

FitsHeader::CardList cloneList(const FitsHeader::CardList &src)
{
    FitsHeader::CardList copy;
    // Null entries stay null in the copy.
    for (const auto &card : src)
        copy.emplace_back(card ? card->clone() : nullptr);
    return copy;
}

} // namespace

void FitsHeader::copy(const FitsHeader &other)
{
    // Every clone is made before anything changes, so a failing one leaves
    // this header as it was.
    CardList lists[] = {cloneList(other.mandatoryList),  cloneList(other.naxisList),
                        cloneList(other.extensionList),  cloneList(other.otherList),
                        cloneList(other.commentaryList), cloneList(other.arrayList),
                        cloneList(other.userList),       cloneList(other.junkList)};
    // quiet is copied too; the copy constructor overrides it afterwards.
    quiet = other.quiet;
    bitpix = other.bitpix;
    bytpix = other.bytpix;
    naxis = other.naxis;
    naxes = other.naxes;
    extend = other.extend;
    pcount = other.pcount;
    gcount = other.gcount;
    bscale = other.bscale;
    bzero = other.bzero;
    dataOffset = other.dataOffset;
    dataLength = other.dataLength;
    CardList *mine[] = {&mandatoryList,  &naxisList, &extensionList, &otherList,
                        &commentaryList, &arrayList, &userList,      &junkList};
    // Guards the pairing of mine with lists: both arrays must list the same members in the same
    // order.
    static_assert(sizeof mine / sizeof mine[0] == sizeof lists / sizeof lists[0],
                  "every list is copied");
    // The old cards move into the temporaries and are destroyed when copy returns.
    for (std::size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i)
        mine[i]->swap(lists[i]);
}

void FitsHeader::copyCardList(CardList &dest, const CardList &src)
{
    // The whole list is cloned before dest changes, so a failing clone leaves dest as it was.
    CardList copy = cloneList(src);
    dest.swap(copy);
}

// --- writing --------------------------------------------------------------------

std::string FitsHeader::writeHeader(bool writeJunk)
{
    std::string now;
    try {
        // A failure of the date is reported as a FitsException.
        now = util::FitsDate().toString();
    } catch (const util::UTDateException &e) {
        throw FitsException(e.what());
    }
    // Writing changes the header: any earlier DATE card is replaced, so repeated writes keep one.
    addValueCard("DATE    ", now, "date and time of writing file", true);

    std::string text;
    // Written in this order: mandatory, axis, extension, array, other and user cards, then any
    // junk, then commentary, then END.
    for (const CardList *list :
         {&mandatoryList, &naxisList, &extensionList, &arrayList, &otherList, &userList})
        text += writeCardsOfList(*list);
    if (writeJunk) {
        // A junk card under a structural keyword (a second BITPIX, a stray
        // NAXISn or END) would contradict the cards above and break the file.
        for (const auto &card : junkList) {
            // The table row decides whether a junk keyword is mandatory; an unknown keyword has no
            // row and is written.
            const FitsKnownKey *row = FitsKnownList::find(card->getKeyword());
            const bool structural = (row && row->category == FitsKeyCategory::MANDATORY) ||
                                    card->getKeyword() == FitsKnownList::KEY[48].keyword;
            if (!structural)
                text += card->writeCard();
        }
    }
    text += writeCardsOfList(commentaryList);
    text += "END";
    // END is written as three letters, and the blanks up to the next multiple of RECORD complete
    // its card and the record.
    text.resize((text.size() + RECORD - 1) / RECORD * RECORD, ' ');
    return text;
}

std::string FitsHeader::writeCardsOfList(const CardList &list) const
{
    std::string text;
    for (const auto &card : list) {
        if (!card)
            continue;
        text += card->writeCard();
        // Continuation images follow their card directly.
        for (const std::string &image : card->getContinuation())
            text += image;
    }
    return text;
}

std::string FitsHeader::writeCommentsOfList(const CardList &list) const
{
    std::string text;
    // Each comment ends in a newline; null entries are skipped.
    for (const auto &card : list)
        if (card)
            text += card->getComment() + "\n";
    return text;
}

std::string FitsHeader::adjustKeyword(std::string keyword) const
{
    // Pads a short keyword with blanks, "DATE" to "DATE    ", and cuts a longer one to
    // KEYWORD_LENGTH characters.
    keyword.resize(Phys::KEYWORD_LENGTH, ' ');
    return keyword;
}

} // namespace orv
