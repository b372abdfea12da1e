// The parameter file: line syntax, the menu writer, the editor, and the
// program's start-up on real files.
#include "torvex/input/menu.h"
#include "torvex/input/read_input.h"

#include "parfile_text.h"

#include "common/program.h"
#include "common/scratch.h"
#include "common/tmux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace test_common;

// Fresh program state for every test: the reader works on the globals.
class ParFile : public ::testing::Test {
protected:
    void SetUp() override { reset_reader(); }
    void TearDown() override
    {
        free_objects(&head);
        free_objects(&head2);
        if (!freopen("/dev/null", "r", stdin))
            ADD_FAILURE() << "cannot restore stdin";
    }

    // Reads text as a parameter file into input and head; returns stdout.
    std::string read_text(const std::string &text)
    {
        return read_parameter_text(text, &input, &head);
    }

    // Runs read_input on a parameter file with the given standard input.
    std::string run_editor(const std::string &param, const std::string &keys)
    {
        spit(dir.file("run.param"), param);
        spit(dir.file("keys"), keys);
        snprintf(input.initparfile, sizeof input.initparfile, "%s", dir.file("run.param").c_str());
        if (!freopen(dir.file("keys").c_str(), "r", stdin))
            ADD_FAILURE() << "cannot redirect stdin";
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_input(&input, &head), 0);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    fitpars *obj(int n)
    {
        fitpars *p = &head;
        for (int i = 1; i < n && p; i++)
            p = p->next;
        return p;
    }

    int count_list() const
    {
        int n = 0;
        for (const fitpars *p = &head; p && std::string(p->objtype) != "none"; p = p->next)
            n++;
        return n;
    }

    ScratchDir dir;
    fitpars head, head2;
};

std::string str(float v)
{
    char b[64];
    snprintf(b, sizeof b, "%g", v);
    return b;
}

TEST_F(ParFile, SettingLinesSetTheirFields)
{
    using field = std::function<std::string(const inpars &)>;
    const field data = [](const inpars &i) { return std::string(i.data); };
    const field dev = [](const inpars &i) { return std::string(i.device); };
    const field samp = [](const inpars &i) { return std::to_string(i.sampfac); };
    struct Case {
        const char *line;
        field get;
        const char *want;
    } cases[] = {
        {"A) gal.fits   # the data", data, "gal.fits"},
        {"a) low.fits", data, "low.fits"},
        {"Alpha word.fits", data, ""}, // no key: refused
        {"A:", data, ""},
        {"  \tA) indented.fits", data, "indented.fits"},
        {"B) out.fits", [](const inpars &i) { return std::string(i.output); }, "out.fits"},
        {"C) sig.fits", [](const inpars &i) { return std::string(i.sigma); }, "sig.fits"},
        {"D) p.fits k.txt", [](const inpars &i) { return std::string(i.psf) + "|" + i.kernel; },
         "p.fits|k.txt"},
        {"D) p.fits", [](const inpars &i) { return std::string(i.psf) + "|" + i.kernel; },
         "p.fits|"},
        {"E) 4", samp, "4"},
        {"E) 0", samp, "1"},
        {"E) -2", samp, "1"},
        // A whole number is read whole, in any notation; a fraction or a
        // number beyond int is refused rather than cut to its leading digits.
        {"E) 3.0", samp, "3"},
        {"E) 2.5", samp, "1"},
        {"E) 4e10", samp, "1"},
        {"E) 1e-400", samp, "1"},
        {"H) 1 40 1 3e1", [](const inpars &i) { return std::string(i.imgsect); }, "[1:40,1:30]"},
        {"I) 30 3.5",
         [](const inpars &i) {
             return std::to_string(i.convbox[1]) + " " + std::to_string(i.convbox[2]);
         },
         "0 0"},
        {"P) 0.5", [](const inpars &i) { return std::to_string(i.create); }, "0"},
        {"F) bad.txt", [](const inpars &i) { return std::string(i.badpix); }, "bad.txt"},
        {"G) c.txt", [](const inpars &i) { return std::string(i.constraints); }, "c.txt"},
        {"H) 10 200 20 300", [](const inpars &i) { return std::string(i.imgsect); },
         "[10:200,20:300]"},
        {"I) 50 60",
         [](const inpars &i) {
             return std::to_string(i.convbox[1]) + " " + std::to_string(i.convbox[2]);
         },
         "50 60"},
        {"J) 25.5", [](const inpars &i) { return str(i.magzpt); }, "25.5"},
        {"K) 0.05 0.06", [](const inpars &i) { return str(i.d[1]) + " " + str(i.d[2]); },
         "0.05 0.06"},
        {"L) 3", [](const inpars &i) { return std::to_string(i.coerr); }, "3"},
        {"O) regular", dev, "regular"},
        {"O) curses", dev, "curses"},
        {"O) xyz", dev, "both"},
        // Words are read whole, never by their first letters.
        {"O) reg", dev, "both"},
        {"O) bothways", dev, "both"},
        {"O) cursesandmore", dev, "both"},
        {"P) 1", [](const inpars &i) { return std::to_string(i.create); }, "1"},
        {"S) 1", [](const inpars &i) { return std::to_string(i.interact); }, "1"},
        {"# A) comment.fits", data, ""},
        {"Q) whatever.fits", data, ""},
    };
    for (const Case &c : cases) {
        input = inpars{};
        int cur = 0;
        testing::internal::CaptureStdout();
        file_reading file;
        checkpar(c.line, &input, &head, &cur, &file);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.get(input), c.want) << c.line;
    }
}

TEST_F(ParFile, SettingsWhoseValueIsNoNumberAreRefused)
{
    // Each refused line is named (with the file and the line, after "-- ")
    // and leaves the value before it.
    std::string out = read_text("J) 25.5\nJ) abc\nJ) inf\nJ) 1e300\nK) 0.1 0.2\nK) x 0.3\n"
                                "K) 0.4 nan\nK) -1e39 0.3\n"
                                "H) 1 60 1 50\nH) a b c d\nE) 4\nE) four\nE) 99999999999\n"
                                "I) 10 20\nI) ten 20\nI) -5 -5\nI) 0 40\nI) 40 -1\nP) 1\nP) yes\n"
                                "S) 0\nS) no\nE) 2.5\nE) 4e10\n"
                                "J) 24 # a number and a comment\nK) 0.5 0.25 pixels\n");
    EXPECT_EQ(input.magzpt, 24.0f);
    EXPECT_EQ(input.d[1], 0.5f);
    EXPECT_EQ(input.d[2], 0.25f);
    EXPECT_STREQ(input.imgsect, "[1:60,1:50]");
    EXPECT_EQ(input.sampfac, 4);
    EXPECT_EQ(input.convbox[1], 10);
    EXPECT_EQ(input.convbox[2], 20);
    EXPECT_EQ(input.create, 1);
    EXPECT_EQ(input.interact, 0);
    for (const char *said :
         {"J) The value must be a number; abc refused.",
          "J) The value must be a finite "
          "number; inf refused.",
          "K) The value must be a number; x refused.",
          "K) The value must be a finite number; nan refused.",
          // Beyond the range of float, the type of J and K.
          "J) The value must be a finite number; 1e300 refused.",
          "K) The value must be a finite number; -1e39 refused.",
          "H) The value must be a whole number; a refused.",
          "E) The value must be a whole number; four refused.",
          "E) The value must be a whole number within the range of an int; 99999999999 "
          "refused.",
          "I) The value must be a whole number; ten refused.",
          // A box of no pixels would convolve nothing.
          "I) The convolution box must be 1 pixel or more in x and y; -5 refused.",
          "I) The convolution box must be 1 pixel or more in x and y; 0 refused.",
          "I) The convolution box must be 1 pixel or more in x and y; -1 refused.",
          "E) The value must be a whole number; 2.5 refused.",
          "E) The value must be a whole number within the range of an int; 4e10 refused.",
          "P) The value must be a whole number; yes refused.",
          "S) The value must be a whole number; no refused."})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    // Words after the values are a comment, not a refused value.
    EXPECT_EQ(out.find("pixels refused"), std::string::npos) << out;
    EXPECT_EQ(out.find("# refused"), std::string::npos) << out;
}

TEST_F(ParFile, SwitchesOutsideTheirSetAreRefused)
{
    // Each value out of its set is named and the switch keeps what the line
    // before it set.
    using field = std::function<std::string(const inpars &)>;
    const field create = [](const inpars &i) { return std::to_string(i.create); };
    const field interact = [](const inpars &i) { return std::to_string(i.interact); };
    const field dev = [](const inpars &i) { return std::string(i.device); };
    const char *p_said = "P) The value must be 0 (fit) or 1 (create the model only); ";
    const char *s_said = "S) The value must be 0 (no editor) or 1 (start the editor); ";
    const char *o_said = "O) The display must be regular, curses or both; ";
    const struct {
        const char *text;
        field get;
        const char *want;
        std::string said;
    } cases[] = {
        {"P) 1\nP) 2\n", create, "1", p_said + std::string("2 refused.")},
        {"P) 0\nP) -1\n", create, "0", p_said + std::string("-1 refused.")},
        {"P) 1\nP) 1e3\n", create, "1", p_said + std::string("1000 refused.")},
        {"S) 1\nS) 2\n", interact, "1", s_said + std::string("2 refused.")},
        {"S) 0\nS) -1\n", interact, "0", s_said + std::string("-1 refused.")},
        {"O) curses\nO) bogus\n", dev, "curses", o_said + std::string("bogus refused.")},
        {"O) regular\nO) xyz\n", dev, "regular", o_said + std::string("xyz refused.")},
    };
    for (const auto &c : cases) {
        reset_reader();
        const std::string out = read_text(c.text);
        EXPECT_EQ(c.get(input), c.want) << c.text;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.text << "\n" << out;
    }
}

TEST_F(ParFile, ComponentLinesSetTheCurrentComponent)
{
    struct Case {
        const char *type, *line;
        int slot;
        float a;
        int ia;
    } cases[] = {
        {"sersic", "10) 0.5 1", 10, 0.5f, 1},
        {"sersic", "8) 1.0 1", 8, 0.999999f, 1},
        {"sersic", "8) 1.01 1", 8, 1.01f, 1},
        {"sersic", "8) 0 1", 8, 1.0f, 0},    // refused: q must be above 0
        {"sersic", "8) -0.3 1", 8, 1.0f, 0}, // refused
        {"sersic", "3) 18.5 1", 3, 18.5f, 1},
        {"sersic", "9) 45 0", 9, 45.0f, 0},
        {"sersic", "2) 7 1", 2, 0.0f, 0}, // key 2 means nothing for a profile
        {"sersic", "5) 2.5", 5, 0.0f, 0}, // refused: no fit switch
        {"sersic", "5) 2.5 1e0", 5, 2.5f, 1},
        {"sersic", "5) 2.5 1.5", 5, 0.0f, 0},    // refused, with its value
        {"sersic", "8) 0.5 0.5", 8, 1.0f, 0},    // refused
        {"sersic", "10) 0.5 2e10", 10, 0.0f, 0}, // refused
        // A fit switch is 0 or 1; the -1 of a slot the type does not fit,
        // which restart files carry, is kept.
        {"sersic", "4) 7.0 2", 4, 0.0f, 0},  // refused
        {"sersic", "4) 7.0 -1", 4, 0.0f, 0}, // refused
        {"sersic", "8) 0.5 -1", 8, 1.0f, 0}, // refused
        {"sersic", "6) 0 -1", 6, 0.0f, -1},
        {"psf", "8) 1 -1", 8, 0.999999f, -1},
        // Slot 8 is no axis ratio of a point source or the sky: the line
        // sets it as any other slot (completion then leaves it out).
        {"psf", "8) 0 0", 8, 0.0f, 0},
        {"sky", "8) 0 1", 8, 0.0f, 1},
        {"sky", "8) -2 0", 8, -2.0f, 0},
        {"sky", "8) inf 0", 8, 1.0f, 0}, // refused: not finite
        {"sky", "1) 3.5 7", 1, 0.0f, 0}, // refused
        {"sky", "1) 3.5 1", 1, 3.5f, 1},
        {"sky", "2) 0.01 0", 2, 0.01f, 0},
    };
    for (const Case &c : cases) {
        free_objects(&head);
        head = fitpars{};
        sample = sampars{};
        totnobj = 0;
        read_text(std::string("0) ") + c.type + "\n" + c.line + "\n");
        EXPECT_EQ(head.a[c.slot], c.a) << c.line;
        EXPECT_EQ(head.ia[c.slot], c.ia) << c.line;
    }

    read_text("0) sersic\n1) 10 20 1 0\nZ) 1\n");
    fitpars *p = obj(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->a[1], 10.0f);
    EXPECT_EQ(p->a[2], 20.0f);
    EXPECT_EQ(p->ia[1], 1);
    EXPECT_EQ(p->ia[2], 0);
    EXPECT_EQ(p->outtype, 1);

    // The output option is 0 or 1 as well; another value changes nothing.
    const std::string out = read_text("Z) 2\nZ) -1\n");
    EXPECT_EQ(p->outtype, 1);
    for (const char *bad : {"2", "-1"})
        EXPECT_NE(out.find(std::string("Component 2 (sersic), output option Z: The output "
                                       "option must be 0 (subtract) or 1 (do not subtract); '") +
                           bad + "' refused."),
                  std::string::npos)
            << out;
}

TEST_F(ParFile, WholeNumbersOfComponentAndCommandLinesAreReadWhole)
{
    // Each refused line changes nothing: not the component, not the
    // current one, not the list.
    std::string out = read_text("0) sersic\n0) sky\nM 1\n1) 10 20 1 0.5\nZ) 1.5\nM 2.5\n"
                                "3) 18 1\nX 2.5\n1) 10 20 1 -1\n10) 0.5 3\n");
    ASSERT_EQ(count_list(), 2);
    EXPECT_EQ(obj(1)->a[1], 0.0f);
    EXPECT_EQ(obj(1)->ia[1], 0);
    EXPECT_EQ(obj(1)->outtype, 0);
    EXPECT_EQ(obj(1)->a[3], 18.0f);
    EXPECT_EQ(obj(1)->a[10], 0.0f);
    EXPECT_EQ(obj(2)->a[3], 0.0f);
    for (const char *said :
         {"Component 1 (sersic), parameter 2: The fit switch must be a whole number; '0.5' "
          "refused.",
          "Component 1 (sersic), output option Z: The output option must be a whole number; "
          "'1.5' refused.",
          "M) The value must be a whole number; 2.5 refused.",
          "X) The value must be a whole number; 2.5 refused.",
          "Component 1 (sersic), parameter 2: The fit switch must be 0 (fixed) or 1 (free); "
          "'-1' refused.",
          "Component 1 (sersic), parameter 10: The fit switch must be 0 (fixed) or 1 (free); "
          "'3' refused."})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
}

TEST_F(ParFile, ASizeOf0IsRefusedAtItsLineAndCountedWithTheOthers)
{
    // A new component's slots hold 0 until a line gives them, so a line
    // that gives 0 changes no bit of the slot; it is refused all the same,
    // at its line, and counted with the other refused lines of the file.
    const struct {
        const char *type, *line, *why;
    } cases[] = {
        {"sersic", "4) 0.0 1", "R_e must be above 0; '0.0' refused."},
        {"devauc", "4) 0 0", "R_e must be above 0; '0' refused."},
        {"expdisk", "4) 0e5 1", "Rs must be above 0; '0e5' refused."},
        {"gaussian", "4) 0.0 1", "The FWHM must not be 0; '0.0' refused."},
        {"moffat", "4) 0 1", "The FWHM must not be 0; '0' refused."},
        {"king", "4) 0.0 1", "The King core radius must not be 0; '0.0' refused."},
        {"nuker", "4) 0 1", "The Nuker break radius must be above 0; '0' refused."},
        {"moffat", "5) 0 1",
         "The Moffat power law must be above 1 (its total flux is "
         "infinite otherwise); '0' refused."},
        // The King alpha of 0 is the one 0 that completion replaces.
        {"king", "6) 0 1", nullptr},
    };
    for (const auto &c : cases) {
        free_objects(&head);
        head = fitpars{};
        reset_reader();
        const std::string text = std::string("J) 2x\n0) ") + c.type + "\n" + c.line + "\n";
        FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        testing::internal::CaptureStdout();
        const int refused = read_template(f, "test.param", &input, &head);
        fclose(f);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("line 1: J) The value must be a number; 2x refused."), std::string::npos)
            << out;
        const int slot = c.line[0] - '0';
        if (!c.why) {
            EXPECT_EQ(refused, 1) << c.type << " " << c.line << "\n" << out;
            EXPECT_EQ(head.ia[slot], 1) << c.line;
            continue;
        }
        EXPECT_EQ(refused, 2) << c.type << " " << c.line << "\n" << out;
        EXPECT_NE(out.find(std::string("-- Parameter file test.param, line 3: Component 1 (") +
                           c.type + "), parameter " + std::to_string(slot) + ": " + c.why),
                  std::string::npos)
            << out;
        EXPECT_EQ(head.ia[slot], 0) << c.type << " " << c.line; // the line changed nothing
        EXPECT_TRUE(head.lacking[slot]) << c.type << " " << c.line;
    }
}

TEST_F(ParFile, ComponentsFillTheHeadThenFollowIt)
{
    read_text("0) sersic\nN expdisk\n");
    EXPECT_STREQ(head.objtype, "sersic");
    ASSERT_NE(head.next, nullptr);
    EXPECT_STREQ(head.next->objtype, "expdisk");
    EXPECT_EQ(head.next->a[8], 1.0f);
    EXPECT_EQ(sample.nobjs, 2);
    EXPECT_EQ(totnobj, 2);
}

TEST_F(ParFile, MenuIsExactAndReadsBack)
{
    std::string param = slurp(TEST_DATA "/all_types.param");
    read_text(param);
    ASSERT_EQ(sample.nobjs, 9);

    // The exact lines, with position offsets and the chi^2 header.
    EXPECT_EQ(menu_text(input, head, 100, 200, 1234.5f, 1000),
              slurp(TEST_DATA "/menu_all_types.txt"));

    // What menu writes reads back to the same records.
    inpars first = input;
    std::string written = menu_text(input, head);
    reset_reader();
    std::swap(head, head2);
    head = fitpars{};
    read_text(written);
    EXPECT_EQ(menu_text(input, head), written);
    EXPECT_STREQ(input.kernel, first.kernel);
    EXPECT_EQ(input.sampfac, first.sampfac);
    const fitpars *p = &head, *q = &head2;
    for (; p && q; p = p->next, q = q->next) {
        EXPECT_STREQ(p->objtype, q->objtype);
        for (int k = 1; k <= 10; k++) {
            EXPECT_EQ(p->ia[k], q->ia[k]) << p->objtype << " slot " << k;
            if (k <= 3 || !objtype_is(p->objtype, "sky")) {
                EXPECT_NEAR(p->a[k], q->a[k], 5e-5) << p->objtype << " slot " << k;
            }
        }
        EXPECT_EQ(p->outtype, q->outtype);
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(q, nullptr);
}

TEST_F(ParFile, MenuValuesReadBackAsTheFloatsWritten)
{
    // Values that four decimals do not hold (small slopes, a position that
    // is the float next to 217.5 with its offset, a fitted magnitude, 1e-20)
    // come back as the very floats written, in as few digits as do,
    // positions with their offsets; ordinary ones keep their four decimals.
    // So do the zeropoint and the plate scale, which shape the model too
    // (a plate scale of 0.0396 written as 0.040 changes a King's light by
    // 2 per cent); ordinary ones keep their three decimals.
    read_text(
        "J) 26.12345\nK) 0.0396 0.1\n"
        "0) sersic\n1) 12345.678 0 1 1\n3) 16.512346 1\n4) 0.1 1\n5) 4 1\n8) 0.7 1\n"
        "9) -33.33333 1\n10) -0.000650600123 0\n0) sky\n1) 1e-20 1\n2) 0.000402 1\n3) -0.02 1\n");
    ASSERT_EQ(sample.nobjs, 2);
    head.a[2] = std::nextafter(217.5f, 218.0f) - 200;
    const std::string written = menu_text(input, head, 100, 200);
    for (const char *line : {" 5) 4.0000 ", " 8) 0.7000 ", " 2) 0.000402 ", " 3) -0.0200 ",
                             " 1) 12445.6777 217.50002 1 1 ", "10) -0.0006506001 ", " 1) 1e-20 ",
                             "J) 26.12345 ", "K) 0.0396 0.100 "})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    const inpars before = input;
    std::swap(head, head2);
    head = fitpars{};
    reset_reader();
    read_text(written);
    EXPECT_EQ(input.magzpt, before.magzpt);
    EXPECT_EQ(input.d[1], before.d[1]);
    EXPECT_EQ(input.d[2], before.d[2]);
    const fitpars *p = &head, *q = &head2;
    for (; p && q; p = p->next, q = q->next)
        for (int k = 1; k <= (objtype_is(p->objtype, "sky") ? 3 : 10); k++) {
            const float off = objtype_is(p->objtype, "sky") ? 0 : k == 1 ? 100 : k == 2 ? 200 : 0;
            EXPECT_EQ(p->a[k], q->a[k] + off) << p->objtype << " slot " << k;
        }
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(q, nullptr);
}

TEST_F(ParFile, NamesLeftOutReadBackAsLeftOut)
{
    // The menu of a file without D writes "D) none" and no kernel, of one
    // without B a bare "B)": what follows the key is its comment, so each
    // reads back as the file gave it, not as a file named "#".
    const struct {
        const char *text, *psf, *kernel, *output;
    } cases[] = {
        {"", "none", "", ""},
        {"D) psf.fits\n", "psf.fits", "", ""},
        {"D) psf.fits k.txt\nB) out.fits\n", "psf.fits", "k.txt", "out.fits"},
        {"D) psf.fits #k.txt\nB) #out.fits\n", "psf.fits", "", ""},
    };
    for (const auto &c : cases) {
        reset_reader();
        read_text(c.text);
        const std::string written = menu_text(input, head);
        reset_reader();
        EXPECT_EQ(read_text(written).find("refused"), std::string::npos) << written;
        EXPECT_STREQ(input.psf, c.psf) << c.text;
        EXPECT_STREQ(input.kernel, c.kernel) << c.text;
        EXPECT_STREQ(input.output, c.output) << c.text;
        EXPECT_EQ(menu_text(input, head), written) << c.text;
    }
    EXPECT_NE(menu_text(inpars{}, head).find("\nD) none "), std::string::npos);
}

TEST_F(ParFile, MalformedFileLinesAreReportedAndSkipped)
{
    // An unknown type is refused without a prompt, and the lines of its
    // block do not fall on the component before it.
    std::string out = read_text("0) sersic\n3) 18 1\n0) spiral\n3) 99 1\n1) 5 5 1 1\n");
    EXPECT_EQ(count_list(), 1);
    EXPECT_EQ(head.a[3], 18.0f);
    EXPECT_EQ(head.a[1], 0.0f);
    EXPECT_NE(out.find("Unknown object type \"spiral\""), std::string::npos) << out;
    EXPECT_EQ(out.find("Enter new object name"), std::string::npos);

    // Parameter lines before any component change nothing.
    free_objects(&head);
    head = fitpars{};
    sample = sampars{};
    totnobj = 0;
    out = read_text("3) 5 1\nZ) 1\n");
    EXPECT_EQ(head.a[3], 0.0f);
    EXPECT_EQ(head.outtype, 0);
    EXPECT_NE(out.find("No object number 0"), std::string::npos) << out;

    // Over-long values are refused: a file name that would name another
    // file, a type that names none.
    std::string longname(FILENAME_LEN + 1, 'x');
    out = read_text("A) keep.fits\nA) " + longname + "\n0) gaussian12345\n");
    EXPECT_STREQ(input.data, "keep.fits");
    EXPECT_EQ(count_list(), 0);
    EXPECT_NE(out.find("longer than 1024"), std::string::npos);
    EXPECT_NE(out.find("Unknown object type \"gaussian12345\""), std::string::npos);
    std::string exact(FILENAME_LEN, 'z');
    read_text("C) " + exact + "\n");
    EXPECT_EQ(std::string(input.sigma), exact);
}

TEST_F(ParFile, SelectAndDeleteInAFileAreRangeChecked)
{
    std::string out = read_text("0) sersic\n0) expdisk\nM 1\n3) 20 1\n0) sky\n1) 2.5 1\n"
                                "M 4\n3) 7 1\nX 0\nX 9\n");
    ASSERT_EQ(count_list(), 3);
    EXPECT_EQ(obj(1)->a[3], 20.0f);
    EXPECT_EQ(obj(2)->a[1], 0.0f);
    EXPECT_STREQ(obj(3)->objtype, "sky");
    EXPECT_EQ(obj(3)->a[1], 2.5f); // the added sky became current after M 1
    EXPECT_EQ(obj(3)->a[3], 7.0f); // M 4 was refused
    EXPECT_NE(out.find("no object number 4"), std::string::npos) << out;
    EXPECT_NE(out.find("no object number 9"), std::string::npos) << out;

    read_text("X 1\n");
    ASSERT_EQ(count_list(), 2);
    EXPECT_STREQ(obj(1)->objtype, "expdisk");
    EXPECT_STREQ(obj(2)->objtype, "sky");
    EXPECT_EQ(obj(2)->a[1], 2.5f);
    EXPECT_EQ(sample.nobjs, 2);
    read_text("X 2\nX 1\n");
    EXPECT_EQ(sample.nobjs, 0);
    EXPECT_STREQ(head.objtype, "none");
    // A component added after the list ran empty starts afresh.
    read_text("0) psf\n");
    EXPECT_STREQ(head.objtype, "psf");
    EXPECT_EQ(head.a[1], 0.0f);
    EXPECT_EQ(head.a[3], 0.0f);
}

const char *const three_objects = "S) 1\n"
                                  "0) sersic\n3) 18 1\n"
                                  "0) expdisk\n4) 12 1\n"
                                  "0) sky\n1) 1.5 1\n";

TEST_F(ParFile, EditorSelectsChangesDeletesAndQuits)
{
    std::string out = run_editor(three_objects, "M 2\n4) 25 1\nX 1\nq\n3) 99 1\n");
    ASSERT_EQ(count_list(), 2);
    EXPECT_STREQ(obj(1)->objtype, "expdisk");
    EXPECT_EQ(obj(1)->a[4], 25.0f);
    EXPECT_EQ(obj(2)->a[3], 0.0f); // nothing is read after q
    EXPECT_NE(out.find("Currently modifying object number:  3 \n"
                       "Enter item, initial value(s), fit switch(es) ==> "),
              std::string::npos);
    EXPECT_NE(out.find("Currently modifying object number:  2 \n"), std::string::npos);
}

TEST_F(ParFile, EditorAddsComponentsWithoutMakingThemCurrent)
{
    // The new moffat is edited only after M 4; until then the sky is.
    std::string out = run_editor(three_objects, "N\nspiral\nmoffat\n3) 1.25 1\nN gaussian\n"
                                                "M 4\n3) 19 1\nq\n");
    ASSERT_EQ(count_list(), 5);
    EXPECT_STREQ(obj(4)->objtype, "moffat");
    EXPECT_STREQ(obj(5)->objtype, "gaussian");
    EXPECT_EQ(obj(3)->a[3], 1.25f);
    EXPECT_EQ(obj(4)->a[3], 19.0f);
    EXPECT_EQ(obj(5)->a[3], 0.0f);
    size_t first = out.find("\nEnter new object name: ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("\nEnter new object name: ", first + 1), std::string::npos);
    EXPECT_EQ(out.find("Currently modifying object number:  5"), std::string::npos) << out;
}

TEST_F(ParFile, EditorStartsAtARealComponentAfterAnUnknownLastType)
{
    // The last block of a file read with T has a type that does not exist
    // (a file given on the command line with one is not fitted at all): the
    // editor goes on editing the component before it.
    spit(dir.file("more.param"), "0) spiral\n3) 99 1\n");
    std::string out = run_editor("S) 1\n0) sersic\n3) 18 1\n",
                                 "T\n" + dir.file("more.param") + "\n4) 5 1\nq\n");
    ASSERT_EQ(count_list(), 1);
    EXPECT_EQ(head.a[3], 18.0f);
    EXPECT_EQ(head.a[4], 5.0f);
    EXPECT_NE(out.find("Currently modifying object number:  1 \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("No object number"), std::string::npos) << out;
}

TEST_F(ParFile, EditorRangeChecksItsCommands)
{
    std::string out = run_editor(three_objects, "M 7\nM 0\nX 0\nX 4\n1) 2.5 0\nq\n");
    ASSERT_EQ(count_list(), 3);
    EXPECT_EQ(obj(3)->a[1], 2.5f); // still editing the sky
    EXPECT_EQ(obj(3)->ia[1], 0);
    EXPECT_NE(out.find("no object number 7"), std::string::npos);
    EXPECT_NE(out.find("no object number 4"), std::string::npos);
}

TEST_F(ParFile, ValuesAreWholeWordsOfTheirSlotsAndEveryValueIsGiven)
{
    // Each line follows a set-up that it must leave as it is; it is refused
    // with the file, its line and the word (or what the key takes).
    const std::string setup = "I) 50 60\nJ) 26\nK) 0.1 0.1\nE) 2\nP) 0\n"
                              "0) sersic\n1) 10 20 1 1\n3) 16 1\n4) 5 1\n0) sky\n1) 3 1\nM 1\n";
    const std::string comp = "Component 1 (sersic), ";
    const struct {
        const char *line;
        std::string said;
    } cases[] = {
        {" 3) 14,5 1", comp + "parameter 3: The value must be a number; '14,5' refused."},
        {" 3) 14.5abc 1", comp + "parameter 3: The value must be a number; '14.5abc' refused."},
        {" 3) 14.5 one",
         comp + "parameter 3: The fit switch must be a whole number; 'one' refused."},
        {" 3) 14.5 1abc", comp + "parameter 3: The fit switch must be a whole number; '1abc' "
                                 "refused."},
        {" 1) 76,5 70 1 1", comp + "parameter 1: The value must be a number; '76,5' refused."},
        {" 4) 9;1", comp + "parameter 4: The value must be a number; '9;1' refused."},
        {" 3) 14.5", comp + "3) takes 2 values (a value and its fit switch); the line gives 1, "
                            "refused."},
        {" 1) 76.5 70", comp + "1) takes 4 values (x y and their fit switches); the line gives 2, "
                               "refused."},
        {" Z) 1x", comp + "output option Z: The output option must be a whole number; '1x' "
                          "refused."},
        {" Z)", comp + "Z) takes a value (the output option); the line gives none, refused."},
        {"J) 26,5", "J) The value must be a number; 26,5 refused."},
        {"J) 24abc", "J) The value must be a number; 24abc refused."},
        {"J)", "J) takes a value (the magnitude zeropoint); the line gives none, refused."},
        {"E) 2x", "E) The value must be a whole number; 2x refused."},
        {"P) 0x", "P) The value must be a whole number; 0x refused."},
        {"I) 60", "I) takes 2 values (x y); the line gives 1, refused."},
        {"I) 60 70x", "I) The value must be a whole number; 70x refused."},
        {"K) 0.1", "K) takes 2 values (dx dy); the line gives 1, refused."},
        {"K) 0.5 pixels", "K) The value must be a number; pixels refused."},
        {"H) 1 60 1", "H) takes 4 values (xmin xmax ymin ymax); the line gives 3, refused."},
        {"M 2x", "M) The value must be a whole number; 2x refused."},
        {"M", "M) takes a value (a component number); the line gives none, refused."},
        {"X 1junk", "X) The value must be a whole number; 1junk refused."},
        {"X 1,2", "X) The value must be a whole number; 1,2 refused."},
        // A plate scale renders King and Nuker surface brightnesses: of 0
        // or less they render as nothing.
        {"K) 0 0", "K) The plate scale must be above 0 in x and y; 0 refused."},
        {"K) -0.1 0.1", "K) The plate scale must be above 0 in x and y; -0.1 refused."},
        {"K) 0.1 -0.1", "K) The plate scale must be above 0 in x and y; -0.1 refused."},
        {"K) 1e-30 1e-30",
         "K) The pixel area dx*dy must lie within the range of a float; 1e-30 1e-30 refused."},
    };
    reset_reader();
    read_text(setup);
    const std::string before = menu_text(input, head);
    const int objects = sample.nobjs;
    for (const auto &c : cases) {
        free_objects(&head);
        head = fitpars{};
        reset_reader();
        const std::string out = read_text(setup + c.line + "\n");
        EXPECT_EQ(out, "\n\n-- Parameter file test.param, line 13: " + c.said + "\n") << c.line;
        EXPECT_EQ(menu_text(input, head), before) << c.line;
        EXPECT_EQ(sample.nobjs, objects) << c.line;
    }

    // Words after all the values are a comment; a carriage return ends a
    // line of a file written elsewhere.
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    const std::string out =
        read_text(setup + "3) 17.5 0 total magnitude\r\nK) 0.05 0.06 arcsec\r\nI) 40 30\r\n");
    EXPECT_EQ(out, "\n\n");
    EXPECT_EQ(head.a[3], 17.5f);
    EXPECT_EQ(head.ia[3], 0);
    EXPECT_EQ(input.d[1], 0.05f);
    EXPECT_EQ(input.d[2], 0.06f);
    EXPECT_EQ(input.convbox[2], 30);

    // The same lines typed into the editor change nothing either, and the
    // editor goes on (X 3.5 was refused so before).
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    const std::string typed =
        run_editor(three_objects, "X 1junk\nX 1,2\nM 2x\nX 3.5\n3) 14,5 1\nK) 0 0\n3) 7 1\nq\n");
    ASSERT_EQ(count_list(), 3);
    EXPECT_STREQ(obj(1)->objtype, "sersic");
    EXPECT_EQ(obj(3)->a[3], 7.0f); // the sky is still the current one
    EXPECT_EQ(input.d[1], 1.0f);   // the plate scale of a file without K: per pixel
    for (const char *said : {"==> -- X) The value must be a whole number; 1junk refused.\n",
                             "==> -- X) The value must be a whole number; 1,2 refused.\n",
                             "==> -- M) The value must be a whole number; 2x refused.\n",
                             "==> -- X) The value must be a whole number; 3.5 refused.\n",
                             "==> -- Component 3 (sky), parameter 3: The value must be a number; "
                             "'14,5' refused.\n",
                             "==> -- K) The plate scale must be above 0 in x and y; 0 refused.\n"})
        EXPECT_NE(typed.find(said), std::string::npos) << said << typed;
}

TEST_F(ParFile, TheMenuOfAFileWithoutSettingsReadsBack)
{
    // A file that gives no I and no K: what the menu (and so a restart
    // file, or the set-up kept from the editor) writes is read back without
    // a refusal.
    read_text("A) d.fits\nB) o.fits\nD) p.fits k.txt\n0) sersic\n1) 10 20 1 1\n3) 16 1\n"
              "4) 5 1\n8) 0.5 1\n");
    const std::string written = menu_text(input, head);
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    EXPECT_EQ(read_text(written).find("refused"), std::string::npos) << written;
    EXPECT_EQ(menu_text(input, head), written);
    EXPECT_NE(written.find("K) 1.000  1.000 "), std::string::npos) << written;
    EXPECT_NE(written.find("I) 0      0 "), std::string::npos) << written;
}

TEST_F(ParFile, KeysAreWholeWords)
{
    // A word that only begins with a key is refused with the file, the
    // line and the word, and the line changes nothing; the keys written
    // whole, in any case and with or without ")" or ":", are taken.
    const std::string out = read_text("0) sersic\n1) 50 60 1 1\n11) 5 1\n19) 5 1\n1a) 5 1\n"
                                      "1.) 5 1\n100) 7 1\n01) 60 1\n1x)5 5 1 1\nHH) 1 9 1 9\n"
                                      "Alpha x.fits\nZ1) 1\n10) 0.5 1\nz 1\n3: 18 1\n");
    ASSERT_EQ(count_list(), 1);
    EXPECT_EQ(head.a[1], 50.0f);
    EXPECT_EQ(head.a[2], 60.0f);
    EXPECT_EQ(head.a[10], 0.5f);
    EXPECT_EQ(head.a[3], 18.0f);
    EXPECT_EQ(head.outtype, 1);
    EXPECT_STREQ(input.data, "");
    EXPECT_STREQ(input.imgsect, "");
    const struct {
        int line;
        const char *key, *text;
    } refused[] = {{3, "11)", "11) 5 1"},         {4, "19)", "19) 5 1"},
                   {5, "1a)", "1a) 5 1"},         {6, "1.)", "1.) 5 1"},
                   {7, "100)", "100) 7 1"},       {8, "01)", "01) 60 1"},
                   {9, "1x)5", "1x)5 5 1 1"},     {10, "HH)", "HH) 1 9 1 9"},
                   {11, "Alpha", "Alpha x.fits"}, {12, "Z1)", "Z1) 1"}};
    for (const auto &r : refused) {
        const std::string said = "-- Parameter file test.param, line " + std::to_string(r.line) +
                                 " refused (unknown key \"" + r.key + "\"): " + r.text + "\n";
        EXPECT_NE(out.find(said), std::string::npos) << said << out;
    }
    EXPECT_EQ(out.find("Unknown object type"), std::string::npos) << out;

    // The same in the editor, where "quit" is no Q either.
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    const std::string typed =
        run_editor(three_objects, "M 1\n11) 5 1\n1) 7 8 1 1\nquit\n3) 17 1\nq\n3) 99 1\n");
    EXPECT_EQ(obj(1)->a[1], 7.0f);
    EXPECT_EQ(obj(1)->a[3], 17.0f);
    for (const char *said : {"-- Line refused (unknown key \"11)\"): 11) 5 1\n",
                             "-- Line refused (unknown key \"quit\"): quit\n"})
        EXPECT_NE(typed.find(said), std::string::npos) << said << typed;
}

TEST_F(ParFile, AKeyWithItsValueAttachedReadsAsTheKeyAndTheValue)
{
    // The key is whole up to its ")" or ":"; what follows it is the first
    // value, read as any value is (a word that is not its number is
    // refused, and a no-break space is no blank).  A first word that does
    // not begin with a whole key stays a line with no key.
    const std::string nbsp = "\xC2\xA0";
    const std::string out = read_text("J)26\n0)sersic\n 3)15.5 1\n1)5 6 1 0\n10)0.5 1\nA)gal.fits\n"
                                      "K:0.2 0.3\nI)40 40\nJ)26,5\nJ)" +
                                      nbsp + "27\n4)" + nbsp + "3 1\n11)5 1\nAlpha)x.fits\n");
    EXPECT_EQ(input.magzpt, 26.0f);
    ASSERT_EQ(count_list(), 1);
    EXPECT_STREQ(head.objtype, "sersic");
    EXPECT_EQ(head.a[3], 15.5f);
    EXPECT_EQ(head.ia[3], 1);
    EXPECT_EQ(head.a[1], 5.0f);
    EXPECT_EQ(head.a[2], 6.0f);
    EXPECT_EQ(head.ia[2], 0);
    EXPECT_EQ(head.a[10], 0.5f);
    EXPECT_EQ(head.a[4], 0.0f);
    EXPECT_STREQ(input.data, "gal.fits");
    EXPECT_EQ(input.d[1], 0.2f);
    EXPECT_EQ(input.convbox[2], 40);
    for (const std::string &said :
         {std::string("line 9: J) The value must be a number; 26,5 refused.\n"),
          "line 10: J) The value must be a number; " + nbsp + "27 refused.\n",
          "line 11: Component 1 (sersic), parameter 4: The value must be a number; '" + nbsp +
              "3' refused.\n",
          std::string("line 12 refused (unknown key \"11)5\"): 11)5 1\n"),
          std::string("line 13 refused (unknown key \"Alpha)x.fits\"): Alpha)x.fits\n")})
        EXPECT_NE(out.find("-- Parameter file test.param, " + said), std::string::npos)
            << said << out;

    // A refused value ends the run before the fit.
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    spit(dir.file("p.param"), "J)26,5\n");
    snprintf(input.initparfile, sizeof input.initparfile, "%s", dir.file("p.param").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_input(&input, &head), 1);
    testing::internal::GetCapturedStdout();
}

TEST_F(ParFile, ALineTooLongIsRefusedAsAWhole)
{
    // What was cut off may be the value: "J) <blanks>21.5" would have set
    // 21.  A comment line of any length is a comment.
    const std::string blanks(4090, ' ');
    const std::string out = read_text("J) 25\nJ) " + blanks + "21.5\n# " +
                                      std::string(5000, 'c') + "\nA) " +
                                      std::string(PARLINE_LEN - 3, 'a') + "\n");
    EXPECT_EQ(input.magzpt, 25.0f);
    EXPECT_NE(out.find("-- Parameter file test.param, line 2: The line is longer than 4095 "
                       "characters; refused as a whole.\n"),
              std::string::npos)
        << out.substr(0, 300);
    EXPECT_EQ(out.find("line 3"), std::string::npos);
    // A line of 4095 characters is whole: its name is refused for its
    // length, not the line.
    EXPECT_NE(out.find("line 4: A) File name longer than 1024"), std::string::npos);

    // In the editor such a line is refused and the editor goes on.
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    const std::string typed = run_editor("S) 1\nJ) 25\n", "J) " + blanks + "21.5\nJ) 24\nq\n");
    EXPECT_EQ(input.magzpt, 24.0f);
    EXPECT_NE(typed.find("==> -- Line longer than 4095 characters refused as a whole.\n"),
              std::string::npos);
}

TEST_F(ParFile, ComponentTypesAreWholeWords)
{
    // A word that only begins with a type names none: in a file it is
    // refused (and the run ends before the fit), in the editor the type is
    // asked for.  The types themselves, the restart file's words, are taken.
    for (const char *word : {"sersic2", "kingkong", "psfx", "moffat1", "devaucouleurs", "nukerz",
                             "skyline", "sersik", "gaussian12345", "Sersic", "exp"}) {
        free_objects(&head);
        head = fitpars{};
        reset_reader();
        const std::string out = read_text(std::string("0) ") + word + "\n3) 16 1\n");
        EXPECT_EQ(count_list(), 0) << word;
        EXPECT_NE(out.find(std::string("line 1: Unknown object type \"") + word + "\""),
                  std::string::npos)
            << out;
    }
    free_objects(&head);
    head = fitpars{};
    reset_reader();
    const std::string out = read_text("0) nuker\n0) sersic\n0) expdisk\n0) devauc\n0) king\n"
                                      "0) psf\n0) gaussian\n0) moffat\n0) sky\n");
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    EXPECT_EQ(count_list(), 9);

    free_objects(&head);
    head = fitpars{};
    reset_reader();
    const std::string typed = run_editor(three_objects, "N sersic2\nsersic\nq\n");
    ASSERT_EQ(count_list(), 4);
    EXPECT_STREQ(obj(4)->objtype, "sersic");
    EXPECT_NE(typed.find("-- Unknown object type \"sersic2\".  The types are:"), std::string::npos)
        << typed;
}

TEST_F(ParFile, EditorAnswersAnUnknownTypeAndLeavesItsPromptOnAnEmptyLine)
{
    // Each unknown word is answered with the types; an empty line adds
    // nothing, and the editor takes the lines after it again.
    const std::string types = "-- Unknown object type \"%s\".  The types are: nuker, sersic, "
                              "expdisk, devauc, king, psf, gaussian, moffat, sky.\n"
                              "   An empty line adds no object.\n";
    for (const char *command : {"N", "N bogus", "0) bogus"}) {
        free_objects(&head);
        head = fitpars{};
        reset_reader();
        const std::string out =
            run_editor(three_objects, std::string(command) + "\nq\nR\n\n3) 0.25 1\nq\n");
        EXPECT_EQ(count_list(), 3) << command;
        EXPECT_EQ(obj(3)->a[3], 0.25f) << command;
        // "N" alone asks at once; "bogus" is answered where it was typed.
        const bool typed_bogus = strcmp(command, "N") != 0;
        for (const char *word : {"bogus", "q", "R"}) {
            char said[256];
            snprintf(said, sizeof said, types.c_str(), word);
            const bool answered = strcmp(word, "bogus") != 0 || typed_bogus;
            EXPECT_EQ(out.find(said) != std::string::npos, answered)
                << command << " " << word << "\n"
                << out;
        }
        EXPECT_NE(out.find("\nEnter new object name: -- No object added.\n"), std::string::npos)
            << out;
    }
}

TEST_F(ParFile, EditorEndsAtEndOfInput)
{
    // No q: the editor stops when standard input ends.
    run_editor(three_objects, "M 1\n4) 6 1");
    EXPECT_EQ(obj(1)->a[4], 6.0f);

    // End of input at the type prompt adds nothing.
    free_objects(&head);
    head = fitpars{};
    sample = sampars{};
    totnobj = 0;
    std::string out = run_editor(three_objects, "N\n");
    EXPECT_EQ(count_list(), 3);
    EXPECT_NE(out.find("Enter new object name: "), std::string::npos);
}

TEST_F(ParFile, EditorRedisplaysReadsFurtherFilesAndHelps)
{
    spit(dir.file("more.param"), "0) psf\n1) 40 41 1 1\n3) 20 1\n");
    std::string keys = "r\nT\n" + dir.file("more.param") + "\n3) 21 1\nT\n" +
                       dir.file("missing.param") + "\nY\nq\n";
    std::string out = run_editor(three_objects, keys);
    ASSERT_EQ(count_list(), 4);
    EXPECT_STREQ(obj(4)->objtype, "psf");
    EXPECT_EQ(obj(4)->a[3], 21.0f); // current after T is the last one read
    const std::string sep = "# IMAGE and TORVEX CONTROL PARAMETERS\n";
    size_t first = out.find(sep);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find(sep, first + 1), std::string::npos); // r shows it again
    EXPECT_NE(out.find("\nError reading template parameter file....\n"
                       "Enter in the parameters manually. \n"),
              std::string::npos);
    EXPECT_NE(out.find("\nYour options are: \n"
                       "  [ ] Enter parameter number/letter followed by value(s)\n"
                       "  [M number] Modify object number parameters \n"
                       "  [N] Add new object \n"
                       "  [R] Redisplay the parameter menu \n"
                       "  [T] Read in initial parameter template file \n"
                       "  [X number] Delete object number \n"
                       "  [Q] Quit menu and go on to fitting \n\n"),
              std::string::npos);
}

TEST_F(ParFile, EditorGoesOnAfterAFileReadWithT)
{
    // The files torvex writes say S) 0: read with T, such a file adds its
    // component and the editor goes on until q.  A folder is no file.
    spit(dir.file("restart.param"), "S) 0\n0) psf\n1) 40 41 1 1\n3) 20 1\n");
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const std::string out =
        run_editor(three_objects, "T\n" + dir.file("restart.param") + "\n3) 21 1\nT\n" +
                                      dir.file("folder") + "\n1) 42 43 1 0\nq\n3) 99 1\n");
    ASSERT_EQ(count_list(), 4);
    EXPECT_STREQ(obj(4)->objtype, "psf");
    EXPECT_EQ(obj(4)->a[3], 21.0f);
    EXPECT_EQ(obj(4)->a[1], 42.0f);
    EXPECT_EQ(obj(4)->ia[2], 0);
    EXPECT_EQ(input.interact, 1);
    EXPECT_NE(out.find("Enter template file name: \nError reading template parameter file....\n"),
              std::string::npos)
        << out;
}

TEST_F(ParFile, MenuShownOnceWithoutTheEditor)
{
    std::string out = run_editor("0) sersic\n", "M 1\n3) 5 1\nq\n");
    EXPECT_EQ(head.a[3], 0.0f); // interact is 0: standard input is not read
    EXPECT_EQ(out.find("Enter item"), std::string::npos);
    EXPECT_EQ(out, "\n" + menu_text(input, head));
}

// ---- the program on real files -------------------------------------------

// torvex with the arguments and the keys typed on standard input.
ProgramRun run_torvex(const ScratchDir &dir, const std::string &args, const std::string &keys)
{
    return run_in(dir, "'" TORVEX_BIN "' " + args, &keys);
}

const std::string banner = "\nTORVEX Version 1.0\n\n";

TEST(Torvex, PrintsBannerAndMenuOfAParameterFile)
{
    ScratchDir dir;
    spit(dir.file("all.param"), slurp(TEST_DATA "/all_types.param"));
    ProgramRun r = run_torvex(dir, "all.param", "");
    EXPECT_EQ(r.err, "");
    // One newline per component read, then the menu; the run itself
    // follows (tested with the create-only runs).
    std::string start =
        banner + std::string(9, '\n') + slurp(TEST_DATA "/menu_all_types_plain.txt");
    EXPECT_EQ(r.out.substr(0, start.size()), start);
}

TEST(Torvex, ExampleFilePrintsItsOwnText)
{
    ScratchDir dir;
    std::string example = slurp(EXAMPLE_PARAM);
    spit(dir.file("example.param"), example);
    ProgramRun r = run_torvex(dir, "example.param", "");
    std::string body = example.substr(example.find("===="));
    std::string start = banner + "\n\n\n" + "\n\n" + body;
    EXPECT_EQ(r.out.substr(0, start.size()), start);
}

TEST(Torvex, RefusesFilesItCannotUse)
{
    ScratchDir dir;
    ProgramRun r = run_torvex(dir, "missing.param", "");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot open the parameter file \"missing.param\""), std::string::npos);
    EXPECT_EQ(r.out.find("IMAGE and TORVEX"), std::string::npos);

    r = run_torvex(dir, std::string(FILENAME_LEN + 1, 'p'), "");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("longer than 1024"), std::string::npos);

    // A folder opens as a file does, and reads as one that gives nothing.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    r = run_torvex(dir, "folder", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "torvex: the parameter file \"folder\" is a folder; it cannot be read as a "
                     "file.\n");
    EXPECT_EQ(r.out, banner);
}

TEST(Torvex, PromptsForAFileAndEditsWithoutOne)
{
    ScratchDir dir;
    spit(dir.file("one.param"),
         "B) out.fits\n0) sersic\n1) 9 9 1 1\n4) 3 1\n5) 2 1\nO) regular\nS) 1\n");
    // An empty answer, then end of input: menu, one prompt, clean end of
    // the editor.  Without a component there is nothing to render (status
    // 1); without a fit region (H) the runs with one end with status 2.  The
    // plain display is chosen in each: the default one needs an X display.
    ProgramRun r = run_torvex(dir, "", "\nO) regular\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("-- The parameter file gives no component"), std::string::npos);
    EXPECT_NE(r.out.find("Enter template file name: "), std::string::npos);
    EXPECT_NE(r.out.find("S) 1 "), std::string::npos);
    EXPECT_NE(r.out.find("Currently modifying object number:  0 \n"), std::string::npos);
    // What the editor ended with is kept for the user to correct; its S) is
    // still 1, so the message says that running it opens the editor again.
    const std::string again =
        " opens it in the editor again (its S) is 1) to\n"
        "   correct it there; or correct it in the file and set \"S) 0\" to run\n"
        "   it without the editor.\n";
    EXPECT_NE(r.out.find("-- The set-up from the editor is in the parameter file torvex.01:\n"
                         "   \"torvex torvex.01\"" +
                         again + "   Quitting now.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(slurp(dir.file("torvex.01")).find("O) regular "), std::string::npos);

    // A named file that asks for the editor (S) 1), then an edit and a
    // redisplay.
    r = run_torvex(dir, "", "one.param\n3) 17.25 1\nr\nq\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" 3) 17.2500    1       #  total magnitude \n"), std::string::npos);
    // Any end before the fit keeps the edited set-up, and says where.
    EXPECT_NE(r.out.find("\n-- The set-up from the editor is in the parameter file torvex.02:\n"
                         "   \"torvex torvex.02\"" +
                         again),
              std::string::npos)
        << r.out;
    EXPECT_NE(slurp(dir.file("torvex.02")).find(" 3) 17.2500    1 "), std::string::npos);

    // A name typed at the prompt that does not open leaves the editor on.
    r = run_torvex(dir, "", "nothere.param\nN sky\nM 1\n1) 5 1\nB) out.fits\nO) regular\nq\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\nError reading template parameter file....\n"), std::string::npos);

    // A file that gives no S) line is read as on the command line: S is 0,
    // and the run goes on without the editor (to the missing region here),
    // reading nothing more from the terminal.
    spit(dir.file("two.param"), "B) out.fits\nO) regular\n0) sky\n1) 5 1\n");
    r = run_torvex(dir, "", "two.param\nX 1\nq\n");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("S) 0 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Currently modifying"), std::string::npos) << r.out;
    EXPECT_TRUE(std::ifstream(dir.file("torvex.03")).good()); // the run before
    EXPECT_FALSE(std::ifstream(dir.file("torvex.04")).good());

    // As the message says, the kept set-up opens the editor when it is run
    // (and, left at once, is kept again, as torvex.04).
    r = run_torvex(dir, "torvex.02", "q\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Enter item, initial value(s), fit switch(es) ==> "), std::string::npos)
        << r.out;
    // An editor left with S) 0 keeps a set-up that runs as it stands.
    r = run_torvex(dir, "", "one.param\n3) 17.25 1\nS) 0\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\n-- The set-up from the editor is in the parameter file torvex.05:\n"
                         "   correct it there and run \"torvex torvex.05\".\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(slurp(dir.file("torvex.05")).find("S) 0 "), std::string::npos);
}

// On a terminal the prompts must show before torvex waits for an answer.
TEST(Torvex, EditorPromptsOnATerminal)
{
    ScratchDir dir;
    // A complete run: the model of the edited component over the region.
    spit(dir.file("one.param"), "B) out.fits\nH) 1 20 1 20\nO) regular\nS) 1\n0) sersic\n"
                                "1) 10 10 1 1\n4) 3 1\n5) 2 1\n8) 0.8 1\n");
    std::string done = dir.file("done");
    spit(dir.file("run.sh"),
         "cd '" + dir.path() + "' && '" TORVEX_BIN "'; echo status=$? > '" + done + "'\n");
    Tmux t(dir);
    t.start("w", dir.file("run.sh"));
    ASSERT_TRUE(t.wait_for("w", "Enter template file name:")) << t.screen("w");
    t.keys("w", "one.param", true);
    ASSERT_TRUE(t.wait_for("w", "Enter item, initial value(s), fit switch(es) ==>"))
        << t.screen("w");
    t.keys("w", "M 1", true);
    t.keys("w", "3) 16.5 1", true);
    t.keys("w", "r", true);
    ASSERT_TRUE(t.wait_for("w", " 3) 16.5000    1")) << t.screen("w");
    t.keys("w", "q", true);
    wait_until([&] { return !slurp(done).empty(); });
    EXPECT_EQ(slurp(done), "status=0\n");
}

} // namespace
