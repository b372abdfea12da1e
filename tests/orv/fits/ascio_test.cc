/*
 * Tests AscFile, a reader of text tables split on blanks or on a delimiter character, by writing
 * each table into a temporary folder and reading it back through its column readers. Each test
 * builds the table text, opens it with AscFile, and compares the columns read, the row and column
 * counts, or the text of the IOException thrown. Messages are compared as whole strings, so any
 * change of wording, of the path quoted or of the line number counted over comment and empty lines
 * breaks these tests. Several tests also check that a failed or finished read leaves the reader
 * starting again from the top of the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fits_test_util.h"
#include "orv/fits/ascio.h"

namespace {

using namespace orv;

// Runs f and returns the message of the IOException it throws, or "no exception" when it returns
// normally, so an expected message also catches a call that does not throw; any other exception
// type escapes and fails the test.
std::string ioError(const std::function<void()> &f)
{
    try {
        f();
    } catch (const IOException &e) {
        return e.what();
    }
    return "no exception";
}

// Walks from the array's first to its last index, so the copy does not depend on the base index
// the array uses.
template <class T>
std::vector<T> values(const MArray<T, 1> &a)
{
    std::vector<T> out;
    for (int i = a.firstIndex(1); i <= a.lastIndex(1); ++i)
        out.push_back(a(i));
    return out;
}

// Every table goes to the same file name, t.txt, in the temporary folder, so each call to table
// overwrites the file of the call before.
class AscTable : public fitstest::TempDir {
protected:
    // The text is written as it stands, with no newline added, and the returned path is the one
    // the expected error messages quote.
    std::string table(const std::string &text)
    {
        const std::string file = path("t.txt");
        fitstest::writeBytes(file, text);
        return file;
    }
};

TEST_F(AscTable, CommentsEmptyLinesAndTrailingNotesGiveNoRows)
{
    // Delimiter 0 splits on runs of blanks and tabs and "#" is the comment marker; of the seven
    // lines the two comments and two empty lines give no row, and the note after the first point
    // is cut, which leaves three rows of two columns.
    AscFile t(table("# a light curve\n#   time flux\n\n  1 2 # first point\n\t3   4\n\n5 6\n"), 0,
              "#");
    EXPECT_EQ(3, t.rows());
    EXPECT_EQ(2, t.cols());
    EXPECT_EQ(std::vector<double>({1, 3, 5}), values(t.readDoubleColumn(1)));
    EXPECT_EQ(std::vector<double>({2, 4, 6}), values(t.readDoubleColumn(2)));
    std::vector<std::string> header;
    // With false the comment lines come back without their marker and with the blanks after it
    // kept; the second call gets the same vector, already holding two lines, returns 4, and its
    // fourth entry is the second comment line with the marker.
    EXPECT_EQ(2, t.getHeader(header, false));
    EXPECT_EQ(std::vector<std::string>({" a light curve", "   time flux"}), header);
    EXPECT_EQ(4, t.getHeader(header, true));
    EXPECT_EQ("#   time flux", header[3]);
    EXPECT_EQ(std::vector<float>({1, 3, 5}), values(t.readFloatColumn(1)));
}

TEST_F(AscTable, DelimitersAndEmptyColumns)
{
    // With a comma as delimiter each comma starts a new column, so two adjacent commas enclose an
    // empty column and a leading comma makes column 1 empty.
    AscFile comma(table("a,,c\n1,2,3\n"), ',', "#");
    EXPECT_EQ(3, comma.cols());
    EXPECT_EQ("", comma.readColumnFromLine_(2, "a,,c"));
    EXPECT_EQ("c", comma.readColumnFromLine_(3, "a,,c"));
    EXPECT_EQ("", comma.readColumnFromLine_(1, ",b"));
    // Past the last comma the delimited reader says "Column does not exist!", where the
    // blank-split reader below says "Unexpected EOF encountered!".
    EXPECT_EQ("Column does not exist!", ioError([&] { comma.readColumnFromLine_(4, "a,,c"); }));
    std::vector<std::string> column;
    // The first line has no comment marker, so "a,,c" is a data row too and readColumn returns 2.
    EXPECT_EQ(2, comma.readColumn(3, column));
    EXPECT_EQ(std::vector<std::string>({"c", "3"}), column);
    AscFile numbers(table("1,2,3\n4,5,6\n"), ',', "#");
    // The first index counts the requested columns from 1 and the second the rows, so right(2, 2)
    // is file column 3 of row 2, which holds 6.
    MArray<double, 2> right = numbers.readDoubleColumns(2, 3);
    EXPECT_EQ(2.0, right(1, 1));
    EXPECT_EQ(6.0, right(2, 2));
    AscFile ragged(table("1,2,3\n4,5\n"), ',', "#");
    // A read over the whole file adds the line number and the path to the message;
    // readColumnFromLine_ above works on a single line and has none.
    EXPECT_EQ("Column does not exist! Line 2 of " + path("t.txt") + " has no column 3.",
              ioError([&] { ragged.readDoubleColumns(2, 3); }));

    // Blanks before the first word make no empty first column in blank-split mode.
    AscFile blanks(table("   x  y\n"), 0, "#");
    EXPECT_EQ("x", blanks.readColumnFromLine_(1, "x  y"));
    EXPECT_EQ("Unexpected EOF encountered!",
              ioError([&] { blanks.readColumnFromLine_(3, "x  y"); }));
    // Blanks or the CR of a CRLF line end after the last column hold no
    // further column, read as text or as a number.
    for (const char *line : {"x  y ", "x  y\r", "x y \t\r"})
        EXPECT_EQ("Unexpected EOF encountered!",
                  ioError([&] { blanks.readColumnFromLine_(3, line); }))
            << line;
    // The CR of a CRLF end is not kept in the text of the last column.
    EXPECT_EQ("y", blanks.readColumnFromLine_(2, "x  y\r"));
    AscFile trailing(table("1 2 3 \n4 5 6\r\n"), 0, "#");
    std::vector<std::string> words;
    const std::string noFourth =
        "Unexpected EOF encountered! Line 1 of " + path("t.txt") + " has no column 4.";
    EXPECT_EQ(noFourth, ioError([&] { trailing.readColumn(4, words); }));
    EXPECT_EQ(noFourth, ioError([&] { trailing.readDoubleColumn(4); }));
    EXPECT_EQ(std::vector<double>({3, 6}), values(trailing.readDoubleColumn(3)));
    AscFile short2(table("1 2 3\n4 5\n"), 0, "#");
    EXPECT_EQ("Unexpected EOF encountered! Line 2 of " + path("t.txt") + " has no column 3.",
              ioError([&] { short2.readDoubleColumns(2, 3); }));
}

TEST_F(AscTable, AMissingColumnIsNamedWithItsLine)
{
    // The line is counted in the file, comment and empty lines included.
    const std::string file = table("# time flux error\n1 2 0.1\n\n2 # flux missing\n3 4 0.1\n");
    // Builds the expected message for a line number counted from 1 over every line of the file.
    const auto missing = [&](int line, int column) {
        return "Unexpected EOF encountered! Line " + std::to_string(line) + " of " + file +
               " has no column " + std::to_string(column) + ".";
    };
    AscFile t(file, 0, "#");
    std::vector<std::string> words;
    EXPECT_EQ(missing(4, 2), ioError([&] { t.readDoubleColumn(2); }));
    EXPECT_EQ(missing(4, 2), ioError([&] { t.readWholeDoubleColumn(2); }));
    EXPECT_EQ(missing(4, 3), ioError([&] { t.readColumn(3, words); }));
    // A read of columns 1 to 3 names column 2, the first requested column the line lacks, not the
    // last.
    EXPECT_EQ(missing(4, 2), ioError([&] { t.readDoubleColumns(1, 3); }));
    // Counted from the top of the file again after an error or a count.
    EXPECT_EQ(3, t.rows());
    EXPECT_EQ(missing(2, 9), ioError([&] { t.readIntColumn(9); }));
    // The window starts at the second data row and, with -1, runs to the end of the file; its
    // messages still count lines from the top of the file, not from the window start.
    AscFile window(file, 2, -1, 0, "#");
    EXPECT_EQ(missing(4, 2), ioError([&] { window.readDoubleColumn(2); }));
    // A column number below 1 is no column of any line.
    for (int c : {0, -1}) {
        const std::string none =
            "Column " + std::to_string(c) + " does not exist: columns are numbered from 1!";
        EXPECT_EQ(none, ioError([&] { t.readDoubleColumn(c); }));
        EXPECT_EQ(none, ioError([&] { t.readColumn(c, words); }));
        EXPECT_EQ(none, ioError([&] { t.readColumnFromLine_(c, "1 2"); }));
    }

    AscFile comma(table("1,2,3\n\n4,5\n"), ',', "#");
    EXPECT_EQ("Column does not exist! Line 3 of " + path("t.txt") + " has no column 3.",
              ioError([&] { comma.readDoubleColumn(3); }));
}

TEST_F(AscTable, EveryReadSeesAllRows)
{
    AscFile t(table("1 10 100\n2 20 200\n3 30 300\n"), 0, "#");
    EXPECT_EQ(std::vector<int>({100, 200, 300}), values(t.readIntColumn(3)));
    EXPECT_EQ(std::vector<int>({1, 2, 3}), values(t.readIntColumn(1)));
    // With 0 and 0 as bounds the read returns all three columns.
    MArray<double, 2> all = t.readDoubleColumns(0, 0);
    ASSERT_EQ(3, all.length(1));
    ASSERT_EQ(3, all.length(2));
    EXPECT_EQ(20.0, all(2, 2));
    EXPECT_EQ(300.0, all(3, 3));
    // Columns 2 to 3 give a first index of length 2; tail(1, 3) is file column 2 of row 3, which
    // holds 30.
    MArray<int, 2> tail = t.readIntColumns(2, 3);
    EXPECT_EQ(2, tail.length(1));
    EXPECT_EQ(30, tail(1, 3));
    const int list[] = {3, 1, 3}; // any order, repeats allowed
    // picked(k, r) is the k-th listed column at row r: picked(1, 2) is column 3 of row 2, 200, and
    // picked(2, 2) is column 1 of row 2, 2.
    MArray<float, 2> picked = t.readFloatColumns(list, 3);
    ASSERT_EQ(3, picked.length(1));
    EXPECT_EQ(200.0f, picked(1, 2));
    EXPECT_EQ(2.0f, picked(2, 2));
    EXPECT_EQ(300.0f, picked(3, 3));
    EXPECT_EQ("Start col > end col!", ioError([&] { t.readIntColumns(3, 2); }));
}

TEST_F(AscTable, Windows)
{
    // Seven file lines, the last with no newline, of which five are data rows; the window bounds
    // count data rows, not file lines, so rows 2 to 3 hold 2 and 3.
    const std::string five = table("# head\n1\n2\n# between\n3\n4\n5");
    AscFile middle(five, 2, 3, 0, "#");
    EXPECT_EQ(2, middle.rows());
    EXPECT_EQ(std::vector<double>({2, 3}), values(middle.readDoubleColumn(1)));
    // A second read of the same window gives the same rows.
    EXPECT_EQ(std::vector<double>({2, 3}), values(middle.readDoubleColumn(1)));
    // An end past the last row is cut to the last row.
    AscFile tail(five, 4, 9, 0, "#");
    EXPECT_EQ(std::vector<double>({4, 5}), values(tail.readDoubleColumn(1)));
    AscFile last(five, 5, 5, 0, "#");
    EXPECT_EQ(std::vector<double>({5}), values(last.readDoubleColumn(1)));
    AscFile open(five, 3, -1, 0, "#");
    EXPECT_EQ(3, open.rows());
    // A start past the five data rows, a start of 0, and an end before the start are each refused
    // when the AscFile is built.
    EXPECT_EQ("No such line: 6", ioError([&] { AscFile(five, 6, -1, 0, "#"); }));
    EXPECT_EQ("Irregular lines parameters!", ioError([&] { AscFile(five, 0, -1, 0, "#"); }));
    EXPECT_EQ("Irregular lines parameters!", ioError([&] { AscFile(five, 3, 2, 0, "#"); }));
    // A folder is no table, though a stream opens it.
    for (const std::string &name : {path("none"), path("")})
        EXPECT_EQ("Cannot open file " + name + "!", ioError([&] { AscFile(name, 0, "#"); }));
}

TEST_F(AscTable, BadValuesAndARecoveringReader)
{
    const std::string name = table("1 2\n3 abc\n5 6\n");
    AscFile t(name, 0, "#");
    // The single-column reader names the line, the column and the field that is no number.
    EXPECT_EQ("Failed to read data from file! Line 2 of " + name +
                  ", column 2: \"abc\" is no number.",
              ioError([&] { t.readDoubleColumn(2); }));
    // The multi-column readers quote the whole line instead, without its number or the path.
    EXPECT_EQ("Failed to read data from line: 3 abc", ioError([&] { t.readDoubleColumns(1, 2); }));
    const int list[] = {2};
    EXPECT_EQ("Failed to read data from line: 3 abc",
              ioError([&] { t.readFloatColumns(list, 1); }));
    // After an error the next read starts at the top again.
    EXPECT_EQ(std::vector<double>({1, 3, 5}), values(t.readDoubleColumn(1)));

    // The prefix readers take the leading number of a field and drop the rest, so "12abc" reads as
    // 12 and "1.5" as the int 1.
    AscFile prefixes(table("12abc 1.5\n"), 0, "#");
    EXPECT_EQ(std::vector<int>({12}), values(prefixes.readIntColumn(1)));
    EXPECT_EQ(std::vector<int>({1}), values(prefixes.readIntColumn(2)));

    AscFile comma(table("1,2\n"), ',', "#");
    // Reading by a list of columns is refused on a comma-delimited table.
    EXPECT_EQ("Can only read whitespace delims", ioError([&] { comma.readFloatColumns(list, 1); }));
}

TEST_F(AscTable, WholeFieldNumbers)
{
    // NaN compares unequal to itself, so NaN cases are checked with isnan further down.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Fields that are numbers as a whole, the non-finite ones as printf
    // writes them among them, and, in the second column, what the prefix
    // reader makes of the field.
    const struct {
        const char *field;
        double whole;
    } numbers[] = {{"1.5", 1.5},  {"-2e3", -2000},   {"+.5", 0.5},       {"nan", nan},
                   {"NaN", nan},  {"-nan", nan},     {"inf", inf},       {"-INF", -inf},
                   {"+inf", inf}, {"Infinity", inf}, {"-infinity", -inf}};
    for (const auto &n : numbers) {
        SCOPED_TRACE(n.field);
        // Each field sits in column 2 followed by a note, so the note must be cut before the field
        // is judged as a whole.
        AscFile t(table(std::string("0 ") + n.field + " # note\n"), 0, "#");
        // readWholeDoubleColumn takes a field only if all of its text is a number.
        const double got = t.readWholeDoubleColumn(2)(1);
        if (std::isnan(n.whole))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(n.whole, got);
    }
    // Text after a number makes the field no number; the prefix reader
    // still takes the number.
    const struct {
        const char *field;
        double prefix;
    } words[] = {{"1.01D2", 1.01}, {"1.5abc", 1.5}, {"0x10", 0}, {"7,5", 7}};
    for (const auto &w : words) {
        SCOPED_TRACE(w.field);
        AscFile t(table(std::string("0 ") + w.field + "\n"), 0, "#");
        EXPECT_EQ("Failed to read data from file! Line 1 of " + path("t.txt") + ", column 2: \"" +
                      w.field + "\" is no number.",
                  ioError([&] { t.readWholeDoubleColumn(2); }));
        EXPECT_EQ(std::vector<double>{w.prefix}, values(t.readDoubleColumn(2)));
    }
    for (const char *word : {"abc", "infx", "nan1", "-", ""}) {
        SCOPED_TRACE(word);
        // Comma mode allows an empty field, and the empty field and a lone sign are refused like
        // the words.
        AscFile t(table(std::string("0,") + word + ",1\n"), ',', "#");
        EXPECT_EQ("Failed to read data from file! Line 1 of " + path("t.txt") + ", column 2: \"" +
                      word + "\" is no number.",
                  ioError([&] { t.readWholeDoubleColumn(2); }));
    }
    // A number beyond the doubles is named as such; one below the smallest
    // is read as 0 (or a subnormal number).
    AscFile big(table("# two lines\n1 2\n\n3 -1e400\n"), 0, "#");
    EXPECT_EQ("Failed to read data from file! Line 4 of " + path("t.txt") +
                  ", column 2: \"-1e400\" lies beyond the range of doubles.",
              ioError([&] { big.readWholeDoubleColumn(2); }));
    AscFile small(table("1 1e-400\n"), 0, "#");
    EXPECT_EQ(std::vector<double>{0}, values(small.readWholeDoubleColumn(2)));
    // Blanks around a delimited field are no text after it.
    AscFile comma(table("1, 2.5 ,3\n"), ',', "#");
    EXPECT_EQ(std::vector<double>{2.5}, values(comma.readWholeDoubleColumn(2)));
}

// A number beyond the range of the column's type is named as such by every
// single-column reader, a delimited field with blanks around it too; the
// limits themselves are read, and text after a number makes it no number.
TEST_F(AscTable, NumbersBeyondTheRangeOfTheirType)
{
    const auto whole = [](AscFile &t) { t.readWholeDoubleColumn(2); };
    const auto doubles = [](AscFile &t) { t.readDoubleColumn(2); };
    const auto floats = [](AscFile &t) { t.readFloatColumn(2); };
    const auto ints = [](AscFile &t) { t.readIntColumn(2); };
    // Each case pairs a line and a reader with the field text the message quotes, blanks and tab
    // around a delimited field included.
    const struct {
        const char *line;
        char delimiter;
        std::function<void(AscFile &)> read;
        const char *field, *verdict;
    } cases[] = {
        {"0, -1e400 ,1", ',', whole, " -1e400 ", "lies beyond the range of doubles."},
        {"0,1e400\t,1", ',', doubles, "1e400\t", "lies beyond the range of doubles."},
        {"0 1e40", 0, floats, "1e40", "lies beyond the range of floats."},
        {"0, -3.5e38 ,1", ',', floats, " -3.5e38 ", "lies beyond the range of floats."},
        {"0 99999999999", 0, ints, "99999999999", "lies beyond the range of ints."},
        {"0, 2147483648 ,1", ',', ints, " 2147483648 ", "lies beyond the range of ints."},
        {"0 -99999999999999999999", 0, ints, "-99999999999999999999",
         "lies beyond the range of ints."},
        {"0, 1e40x ,1", ',', floats, " 1e40x ", "is no number."},
        {"0 99999999999x", 0, ints, "99999999999x", "is no number."},
        {"0, x ,1", ',', ints, " x ", "is no number."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        AscFile t(table(std::string(c.line) + "\n"), c.delimiter, "#");
        EXPECT_EQ("Failed to read data from file! Line 1 of " + path("t.txt") + ", column 2: \"" +
                      c.field + "\" " + c.verdict,
                  ioError([&] { c.read(t); }));
    }
    // The int extremes and plus and minus 3.4e38 as floats lie inside the ranges and read back
    // unchanged.
    AscFile limits(table("-2147483648 3.4e38\n2147483647 -3.4e38\n"), 0, "#");
    EXPECT_EQ(std::vector<int>({std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}),
              values(limits.readIntColumn(1)));
    EXPECT_EQ(std::vector<float>({3.4e38f, -3.4e38f}), values(limits.readFloatColumn(2)));
}

TEST_F(AscTable, ReplacingColumnsOfALine)
{
    AscFile t(table("a b c\n"), 0, "#");
    // The text takes the place of columns first to last and the result ends in a newline; a last
    // column past the line takes all to its end, and the blanks before the first replaced column
    // stay as they were, so (2, 5, "a  b c") gives "a  X".
    EXPECT_EQ("X c\n", t.replaceColumnsInLine_(1, 2, "a b c", "X"));
    EXPECT_EQ("a  X\n", t.replaceColumnsInLine_(2, 5, "a  b c", "X"));
    EXPECT_EQ("a Y c\n", t.replaceColumnsInLine_(2, 2, "a b c", "Y"));
    EXPECT_EQ("Start col > end col!",
              ioError([&] { t.replaceColumnsInLine_(2, 1, "a b c", "X"); }));
}

TEST_F(AscTable, QuotedColumns)
{
    // A quoted column holds blanks, the comment marker and escaped quotes
    // and backslashes, and the columns after it keep their numbers; an
    // unclosed quote, or one inside a column, is a character like others.
    const std::string text = "1 \"night 1/a#b.fits\" 2.5 # note\n"
                             "3 \"say \\\"hi\\\" \\\\ \\n\"\t4.5\n"
                             "5 \"\" 6.5\n"
                             "  # \"a comment\"\n"
                             "7 \"open 8.5\n"
                             "9 a\"b\"c 10.5\n";
    // The fourth argument makes '"' the quote character.
    AscFile t(table(text), 0, "#", '"');
    // The line that starts with blanks and "#" is a comment even though it holds a quoted text,
    // which leaves five rows.
    EXPECT_EQ(5, t.rows());
    EXPECT_EQ(3, t.cols());
    std::vector<std::string> names;
    ASSERT_EQ(5, t.readColumn(2, names));
    EXPECT_EQ(std::vector<std::string>(
                  {"night 1/a#b.fits", "say \"hi\" \\ \n", "", "\"open", "a\"b\"c"}),
              names);
    EXPECT_EQ(std::vector<double>({1, 3, 5, 7, 9}), values(t.readWholeDoubleColumn(1)));
    // The unclosed quote leaves "8.5" a column of its own, the fourth.
    EXPECT_EQ("Unexpected EOF encountered! Line 1 of " + path("t.txt") + " has no column 4.",
              ioError([&] { t.readWholeDoubleColumn(4); }));
    AscFile closed(table("1 \"a b\" 2.5\n3 \"c\" 4.5\n"), 0, "#", '"');
    EXPECT_EQ(std::vector<double>({2.5, 4.5}), values(closed.readWholeDoubleColumn(3)));
    const int list[] = {3, 1};
    const MArray<float, 2> listed = closed.readFloatColumns(list, 2);
    EXPECT_EQ(2.5f, listed(1, 1));
    EXPECT_EQ(3.0f, listed(2, 2));
    // The quoted "a b" counts as one column, so columns 2 to 3 cover it and 2.5.
    EXPECT_EQ("1 X\n", closed.replaceColumnsInLine_(2, 3, "1 \"a b\" 2.5", "X"));
    // Without a quote character the quotes are characters like others.
    AscFile plain(table("1 \"a b\" 2.5\n"), 0, "#");
    // Split on blanks alone, "\"a" and "b\"" are two columns, which makes four.
    EXPECT_EQ(4, plain.cols());
    EXPECT_EQ(std::vector<std::string>({"\"a"}), [&] {
        std::vector<std::string> v;
        plain.readColumn(2, v);
        return v;
    }());
}

} // namespace
