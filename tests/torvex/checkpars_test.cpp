// Parameter values that no profile can render are refused, in the
// parameter file and before a run.
#include "torvex/input/assign_pars.h"
#include "torvex/input/checkpars.h"
#include "torvex/input/read_input.h"

#include "parfile_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SlotProblem, RefusesValuesThatMakeAProfileNaN)
{
    struct Case {
        const char *type;
        int slot;
        float value;
        bool refused;
    } cases[] = {
        {"sersic", 3, NAN, true},      {"sky", 1, INFINITY, true},   {"sersic", 4, 0, true},
        {"sersic", 4, 0.3f, false},    {"sersic", 5, 0.05f, true},   {"sersic", 5, 0.06f, false},
        {"devauc", 5, 0, false},       {"sersic", 10, -1.95f, true}, {"expdisk", 10, -1.9f, false},
        {"expdisk", 4, -2, true},      {"gaussian", 4, 0, true},     {"gaussian", 4, -3, false},
        {"moffat", 5, 1, true},        {"moffat", 5, 0.5f, true},    {"moffat", 5, 1.01f, false},
        {"moffat", 4, 0, true},        {"king", 4, 0, true},         {"king", 4, -2, false},
        {"king", 6, -1, true},         {"king", 5, -1, false},       {"nuker", 7, 2, true},
        {"nuker", 7, 1.99f, false},    {"nuker", 4, 0, true},        {"nuker", 5, 0, false},
        {"nuker", 8, 0, true},         {"psf", 8, 0, false},         {"psf", 3, 17, false},
        {"gaussian", 10, 1000, false}, {"gaussian", 10, 1001, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(slot_problem(c.type, c.slot, c.value, false) != nullptr, c.refused)
            << c.type << " " << c.slot << " " << c.value;
    // A King alpha of 0 asks for the default before completion only.
    EXPECT_EQ(slot_problem("king", 6, 0, false), nullptr);
    EXPECT_NE(slot_problem("king", 6, 0, true), nullptr);
}

class ParFileRefusal : public ::testing::Test {
protected:
    void SetUp() override { reset_reader(); }
    void TearDown() override { free_objects(&head); }

    std::string read(const std::string &text) { return read_parameter_text(text, &input, &head); }
    fitpars head;
};

TEST_F(ParFileRefusal, ALineWithAnUnusableValueKeepsTheSlot)
{
    std::string out = read("0) moffat\n4) 3.0 1\n5) 2.5 1\n5) 0.9 0\n0) nuker\n7) 2.5 1\n"
                           "7) 0.3 1\n1) 5 6 1 1\n1) nan 20 0 0\n1) 7 inf 0 0\n0) sky\n1) 3 0\n"
                           "1) 1e300 1\n1) 1e300abc 1\n2) nanx 1\n1) 4 nan\n1) 4 2\n3) 0.5 1e10\n"
                           "8) 0.5 1\n8) -1 0\nZ) 3\n0) sersic\n8) 0.5 1\n8) 1e-50 1\n8) -0.0 1\n");
    // Each refusal names the file, the line, the component, the slot and
    // the word as the line gives it: 1e300 and 1e-50 are no float, which
    // would show inf and 0; 1e300abc and nanx are no numbers at all.
    for (const char *said :
         {"line 4: Component 1 (moffat), parameter 5: The Moffat power law must be above 1 (its "
          "total "
          "flux is infinite otherwise); '0.9' refused.\n",
          "line 6: Component 2 (nuker), parameter 7: The Nuker gamma must be below 2",
          "line 9: Component 2 (nuker), parameter 1: The value must be a finite number; 'nan' "
          "refused.\n",
          "line 10: Component 2 (nuker), parameter 2: The value must be a finite number; 'inf' "
          "refused.\n",
          "line 13: Component 3 (sky), parameter 1: The value must be a finite number; '1e300' "
          "refused.\n",
          "line 14: Component 3 (sky), parameter 1: The value must be a number; '1e300abc' "
          "refused.\n",
          "line 15: Component 3 (sky), parameter 2: The value must be a number; 'nanx' "
          "refused.\n",
          "line 16: Component 3 (sky), parameter 1: The fit switch must be a whole number; 'nan' "
          "refused.\n",
          "line 17: Component 3 (sky), parameter 1: The fit switch must be 0 (fixed) or 1 (free); "
          "'2' "
          "refused.\n",
          "line 18: Component 3 (sky), parameter 3: The fit switch must be a whole number within "
          "the "
          "range of an int; '1e10' refused.\n",
          "line 21: Component 3 (sky), output option Z: The output option must be 0 (subtract) or "
          "1 "
          "(do not subtract); '3' refused.\n",
          "line 24: Component 4 (sersic), parameter 8: The axis ratio must be above 0; '1e-50' "
          "refused.\n",
          "line 25: Component 4 (sersic), parameter 8: The axis ratio must be above 0; '-0.0' "
          "refused.\n"})
        EXPECT_NE(out.find(std::string("-- Parameter file test.param, ") + said), std::string::npos)
            << said << "\n"
            << out;
    EXPECT_EQ(head.a[5], 2.5f);
    EXPECT_EQ(head.ia[5], 1);
    ASSERT_NE(head.next, nullptr);
    EXPECT_EQ(head.next->a[7], 0.3f);
    // A refused line changes nothing, not even the values and switches
    // beside the refused one.
    EXPECT_EQ(head.next->a[1], 5);
    EXPECT_EQ(head.next->a[2], 6);
    EXPECT_EQ(head.next->ia[1], 1);
    EXPECT_EQ(head.next->ia[2], 1);
    const fitpars *sky = head.next->next;
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->a[1], 3.0f);
    EXPECT_EQ(sky->ia[1], 0);
    EXPECT_EQ(sky->a[2], 0.0f);
    EXPECT_EQ(sky->a[3], 0.0f);
    EXPECT_EQ(sky->outtype, 0);
    // A sky has no axis ratio: its slot 8 is set as the line says.
    EXPECT_EQ(sky->a[8], -1.0f);
    EXPECT_EQ(sky->ia[8], 0);
    EXPECT_EQ(out.find("(sky), parameter 8"), std::string::npos) << out;
    ASSERT_NE(sky->next, nullptr);
    EXPECT_EQ(sky->next->a[8], 0.5f);
}

TEST_F(ParFileRefusal, TheCompletedListIsCheckedAsAWhole)
{
    // A Moffat whose power law no line gives, a Sersic whose index line was
    // refused, a type changed under its values; the point source and the
    // disk are fine.  Magnitudes and surface brightnesses are checked
    // against the zeropoints (26, and 21 per pixel): 1e30 counts are 75
    // magnitudes up.
    read("0) moffat\n1) 9 9 1 1\n3) 17 1\n4) 3.0 1\n0) sersic\n1) 9 9 1 1\n3) 17 1\n4) 5 1\n"
         "5) 0.02 1\n0) psf\n1) 9 9 1 1\n3) 17 1\n0) expdisk\n1) 9 9 1 1\n4) 3 1\n3) -48 1\n"
         "0) king\n1) 9 9 1 1\n3) -54.1 1\n4) 3 1\n5) 9 1\n6) 2 1\n0) nuker\n1) 9 9 1 1\n"
         "3) -53.9 1\n4) 3 1\n5) 2 1\n6) 3 1\n7) 0.5 1\n0) sky\n1) 1e20 1\n");
    head.ia[6] = head.ia[7] = -1;
    testing::internal::CaptureStdout();
    int n = check_components(&head, 26, 21);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 3);
    for (const char *said :
         {"-- Component 1 (moffat), parameter 5 (Powerlaw): No line 5) gives it, and it has no "
          "default; refused.\n",
          "-- Component 2 (sersic), parameter 5 (Sersic index): No line 5) gives it, and it has "
          "no default; refused.\n",
          "-- Component 5 (king), parameter 3: The surface brightness asks for more than 1e30 "
          "counts per pixel; -54.1 refused.\n"})
        EXPECT_NE(out.find(said), std::string::npos) << said << out;
    for (const char *fine : {"Component 3", "Component 4", "Component 6", "Component 7"})
        EXPECT_EQ(out.find(fine), std::string::npos) << fine << out;

    // The magnitude of the disk, 74 magnitudes above the zeropoint, passes;
    // 76 does not.
    head.next->next->next->a[3] = -50;
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_components(&head, 26, 21), 4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-- Component 4 (expdisk), parameter 3: The magnitude asks for more than "
                       "1e30 counts; -50 refused.\n"),
              std::string::npos)
        << out;
}

TEST_F(ParFileRefusal, AComponentWithoutALineItsTypeNeedsIsRefused)
{
    // Each type with every line it takes, then without one of them: a line
    // that gives a parameter with no default is named when it is missing;
    // the axis ratio, position angle, diskiness and sky slopes (and a King
    // alpha, which completion makes 2) may be left out.
    const struct {
        const char *type, *lines;
        std::vector<int> needed; // the lines that may not be left out
    } types[] = {
        {"sersic", "1) 9 9 1 1|3) 17 1|4) 3 1|5) 2 1|8) 0.5 1|9) 10 1|10) 0 0", {1, 3, 4, 5}},
        {"devauc", "1) 9 9 1 1|3) 17 1|4) 3 1|8) 0.5 1|9) 10 1|10) 0 0", {1, 3, 4}},
        {"expdisk", "1) 9 9 1 1|3) 17 1|4) 3 1|8) 0.5 1|9) 10 1|10) 0 0", {1, 3, 4}},
        {"gaussian", "1) 9 9 1 1|3) 17 1|4) 3 1|8) 0.5 1|9) 10 1|10) 0 0", {1, 3, 4}},
        {"moffat", "1) 9 9 1 1|3) 17 1|4) 3 1|5) 2 1|8) 0.5 1|9) 10 1|10) 0 0", {1, 3, 4, 5}},
        {"king", "1) 9 9 1 1|3) 17 1|4) 3 1|5) 9 1|6) 2 1|8) 0.5 1|9) 10 1|10) 0 0",
         {1, 3, 4, 5}},
        {"nuker", "1) 9 9 1 1|3) 17 1|4) 3 1|5) 2 1|6) 3 1|7) 0.5 1|8) 0.5 1|9) 10 1|10) 0 0",
         {1, 3, 4, 5, 6, 7}},
        {"psf", "1) 9 9 1 1|3) 17 1", {1, 3}},
        {"sky", "1) 100 1|2) 0 1|3) 0 1", {1}},
    };
    for (const auto &t : types) {
        std::vector<std::string> lines;
        for (std::string rest = t.lines; !rest.empty();) {
            const size_t bar = rest.find('|');
            lines.push_back(rest.substr(0, bar));
            rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
        }
        for (size_t left_out = 0; left_out <= lines.size(); left_out++) {
            free_objects(&head);
            head = fitpars{};
            reset_reader();
            std::string text = std::string("0) ") + t.type + "\n";
            for (size_t i = 0; i < lines.size(); i++)
                if (i != left_out)
                    text += lines[i] + "\n";
            ASSERT_EQ(read(text).find("refused"), std::string::npos) << text;
            const int key = left_out < lines.size() ? std::stoi(lines[left_out]) : 0;
            const bool needed =
                std::find(t.needed.begin(), t.needed.end(), key) != t.needed.end();
            image data, sigma, psf, mask;
            convpars cpar;
            assign_pars(input, &data, &sigma, &psf, &mask, &head, &cpar);
            testing::internal::CaptureStdout();
            const int n = check_components(&head, 26, 21);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(n, needed ? 1 : 0) << text << out;
            if (needed) {
                EXPECT_NE(out.find("-- Component 1 (" + std::string(t.type) + "), parameter " +
                                   std::to_string(key) + " ("),
                          std::string::npos)
                    << out;
                EXPECT_NE(out.find("): No line " + std::to_string(key) +
                                   ") gives it, and it has no default; refused.\n"),
                          std::string::npos)
                    << out;
            }
        }
    }
}

} // namespace
