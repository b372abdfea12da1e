// What the fits came to: every end against the near-truth fit of its image,
// counted by family of starts and by kind of image; the cases of the fit
// engine's eight faults in detail; and the cases one build reaches and
// another does not.
#include "report.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace gauntlet {

namespace {

// The label of a slot of a type in the listings; null for a slot it does not use.
const char *slot_label(const std::string &type, int s)
{
    // Each vector has 11 entries, indexed by slot 0 to 10. An empty string marks a slot the type
    // does not use, and slot 0 is never labelled.
    static const std::map<std::string, std::vector<const char *>> labels = {
        {"sersic", {"", "x", "y", "mag", "R_e", "n", "", "", "q", "PA", "c"}},
        {"devauc", {"", "x", "y", "mag", "R_e", "", "", "", "q", "PA", "c"}},
        {"expdisk", {"", "x", "y", "mag", "Rs", "", "", "", "q", "PA", "c"}},
        {"gaussian", {"", "x", "y", "mag", "FWHM", "", "", "", "q", "PA", "c"}},
        {"moffat", {"", "x", "y", "mag", "FWHM", "power", "", "", "q", "PA", "c"}},
        {"king", {"", "x", "y", "mu0", "Rc", "Rt", "alpha", "", "q", "PA", "c"}},
        {"nuker", {"", "x", "y", "mu", "Rb", "alpha", "beta", "gamma", "q", "PA", "c"}},
        {"psf", {"", "x", "y", "mag", "", "", "", "", "", "", ""}},
        {"sky", {"", "sky", "dsky/dx", "dsky/dy", "", "", "", "", "", "", ""}},
    };
    const auto it = labels.find(type);
    // An unknown type also returns null, so callers must test the result before using it.
    if (it == labels.end() || !*it->second[s])
        return nullptr;
    return it->second[s];
}

// A change of chi^2 with its sign; "–" for none.
std::string change(double v)
{
    // NaN appears when no restart was run, because restart_chi2 stays NaN in that case. For
    // example, -3.456 gives "-3.46".
    char t[32];
    if (std::isnan(v))
        return "–";
    snprintf(t, sizeof t, "%+.2f", v);
    return t;
}

std::string number(double v)
{
    char t[32];
    if (std::isnan(v))
        return "–";
    // Non-zero values below 1e-3 use %.3g, so 0.00042 shows as "0.00042" rather than "0.00"; zero
    // itself still prints "0.00".
    snprintf(t, sizeof t, v != 0 && std::fabs(v) < 1e-3 ? "%.3g" : "%.2f", v);
    return t;
}

// A component's values on one line.
std::string values(const Component &c)
{
    // For a sky, the list starts at its level in slot 1; for any other type, x and y come first in
    // parentheses and the list starts at slot 3. Slot 10 is never shown. A comma is added except
    // right after the type word, which gives "sersic (32.60, 31.21), mag 14.97, R_e …".
    std::string t = c.type + " ";
    if (c.type != "sky")
        t += "(" + number(c.p[1]) + ", " + number(c.p[2]) + ")";
    for (int s = c.type == "sky" ? 1 : 3; s <= 10; s++) {
        const char *l = slot_label(c.type, s);
        if (l && s != 10)
            t += std::string(t.back() == ' ' ? "" : ", ") + l + " " + number(c.p[s]);
    }
    return t;
}

// Values that no fit should end with: a centre far beyond the image (the
// 100000-pixel step) or a size at its floor of 0.01.
bool wild(const Component &c, int n)
{
    if (c.type == "sky")
        return false;
    const double lim = 100;
    // The test is written negated, so a NaN centre fails every comparison and also counts as wild.
    if (!(c.p[1] > -lim && c.p[1] < n + lim && c.p[2] > -lim && c.p[2] < n + lim))
        return true;
    // Slot 4 is the size for every type that has one; 0.0101 leaves room for rounding just above
    // the floor of 0.01.
    return has_size(c.type) && std::fabs(c.p[4]) <= 0.0101;
}

std::string wild_values(const std::vector<Component> &comps, int n)
{
    // Components are numbered from 1 and joined by "; ". An empty result means nothing is wild,
    // and callers test exactly that.
    std::string t;
    for (size_t i = 0; i < comps.size(); i++)
        if (wild(comps[i], n))
            t += (t.empty() ? "" : "; ") + std::to_string(i + 1) + ": " + values(comps[i]);
    return t;
}

// The steps that threw a component away: the first three iterations after
// which a size fell to 0.01, a centre moved by more than 50 pixels, an axis
// ratio fell below 0.06 or a brightness moved by more than 3 magnitudes.
std::string wild_steps(const Result &r)
{
    std::string t;
    int shown = 0;
    // iteration[0] holds the initial parameters, so step i compares block i-1 with block i. The
    // scan stops after three steps that flagged something.
    for (size_t i = 1; i < r.iteration.size() && shown < 3; i++) {
        const std::vector<Component> &a = r.iteration[i - 1], &b = r.iteration[i];
        std::string step;
        // Components are paired by position, up to the shorter of the two blocks.
        for (size_t k = 0; k < a.size() && k < b.size(); k++) {
            const Component &u = a[k], &v = b[k];
            if (u.type == "sky")
                continue;
            std::string changes;
            auto show = [&](int s) {
                changes += std::string(changes.empty() ? "" : ", ") + slot_label(u.type, s) + " " +
                           number(u.p[s]) + "→" + number(v.p[s]);
            };
            // A jump of more than 50 pixels flags the step even when nothing else changed;
            // collapse and flat flag only the step in which the value crosses its limit, not the
            // later ones.
            const bool jump = std::hypot(v.p[1] - u.p[1], v.p[2] - u.p[2]) > 50;
            const bool collapse =
                has_size(u.type) && std::fabs(v.p[4]) <= 0.0101 && std::fabs(u.p[4]) > 0.0101;
            const bool flat = has_size(u.type) && v.p[8] < 0.06 && u.p[8] >= 0.06;
            const bool bright = std::fabs(v.p[3] - u.p[3]) > 3;
            if (!(jump || collapse || flat || bright))
                continue;
            // For a jump, the centre move comes first; any other large changes are appended after
            // it.
            if (jump)
                changes = "centre (" + number(u.p[1]) + ", " + number(u.p[2]) + ")→(" +
                          number(v.p[1]) + ", " + number(v.p[2]) + ")";
            // Whatever else moved a lot in the same step.
            for (int s = 3; s <= 9; s++)
                if (slot_label(u.type, s) && std::isfinite(u.p[s]) &&
                    (s == 3   ? std::fabs(v.p[s] - u.p[s]) > 0.5
                     : s == 9 ? std::fabs(v.p[s] - u.p[s]) > 20
                              : std::fabs(v.p[s] - u.p[s]) > 0.3 * std::fabs(u.p[s]) + 0.01))
                    show(s);
            step +=
                (step.empty() ? "" : "; ") + std::to_string(k + 1) + " " + u.type + ": " + changes;
        }
        if (!step.empty()) {
            // Flagged steps are joined with " — ".
            t += (t.empty() ? "" : " — ") + std::string("iteration ") + std::to_string(i) + ": " +
                 step;
            shown++;
        }
    }
    return t;
}

// Holds one row of the count tables. Each fit adds 1 to exactly one outcome field and 0 or 1 to
// each flag field, plus its CPU seconds.
struct Counts {
    int fits = 0, reached = 0, conv_above = 0, restart_lower = 0, limit_above = 0,
        nostep_above = 0, failed = 0, unrated = 0, wild = 0, below = 0;
    double cpu = 0;
    void add(Outcome o, bool rl, bool w, bool b, double c)
    {
        fits++;
        reached += o == Outcome::reached;
        conv_above += o == Outcome::converged_above;
        restart_lower += rl;
        limit_above += o == Outcome::limit_above;
        nostep_above += o == Outcome::other_above;
        failed += o == Outcome::failed;
        unrated += o == Outcome::unrated;
        wild += w;
        below += b;
        cpu += c;
    }
    // Merges one row into another, which is how the **all** row is built.
    void add(const Counts &c)
    {
        fits += c.fits, reached += c.reached, conv_above += c.conv_above;
        restart_lower += c.restart_lower, limit_above += c.limit_above;
        nostep_above += c.nostep_above, failed += c.failed, unrated += c.unrated;
        wild += c.wild, below += c.below, cpu += c.cpu;
    }
};

// order gives the row order, which is the order each name first appeared. Every name in order has
// a row in rows, so rows.at does not throw.
void print_counts(const std::string &head, const std::vector<std::string> &order,
                  const std::map<std::string, Counts> &rows)
{
    printf("| %s | fits | reached | converged, above | converged, restart lower | "
           "iteration limit, above | other end, above | status ≠ 0 | wild values | "
           "below near − 1 | CPU s |\n",
           head.c_str());
    printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    Counts total;
    auto row = [](const std::string &name, const Counts &c) {
        printf("| %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %.1f |\n", name.c_str(),
               c.fits, c.reached, c.conv_above, c.restart_lower, c.limit_above, c.nostep_above,
               c.failed, c.wild, c.below, c.cpu);
    };
    for (const std::string &k : order) {
        const Counts &c = rows.at(k);
        row(k, c);
        total.add(c);
    }
    row("**all**", total);
    // Unrated fits count in the fits column but in no outcome column, so they are reported
    // separately here.
    if (total.unrated)
        printf("\n%d fits had no near-truth fit to compare with (it ended with a status).\n",
               total.unrated);
}

} // namespace

std::vector<double> references(const Catalogue &c, const std::vector<int> &cases,
                               const std::vector<std::vector<Result>> &results)
{
    // Maps each catalogue index to its position among the selected cases. at.at requires each
    // selected case's ref to be selected as well.
    std::map<int, size_t> at;
    for (size_t k = 0; k < cases.size(); k++)
        at[cases[k]] = k;
    std::vector<double> ref(cases.size(), std::nan(""));
    for (size_t k = 0; k < cases.size(); k++)
        for (const std::vector<Result> &rs : results) {
            const Result &r = rs[at.at(c.cases[cases[k]].ref)];
            // !(chi2 >= ref) is true while ref is still NaN, so the first usable chi^2 replaces
            // NaN and each lower one replaces that. For example, near fits of 102.3 and 101.9 from
            // two binaries give 101.9.
            if (r.status == 0 && std::isfinite(r.chi2) && !(r.chi2 >= ref[k]))
                ref[k] = r.chi2;
        }
    return ref;
}

bool restart_lower(const Result &r)
{
    // A NaN restart_chi2 (no restart was run) makes the comparison false. For example, chi2 200
    // with a restart at 198.5 gives true.
    return r.status == 0 && r.end == "converged" && r.restart_chi2 < r.chi2 - 1;
}

Outcome outcome(const Result &r, double ref)
{
    // The order of the tests matters: a non-zero status wins even without a reference. Reaching
    // allows 1 above the reference, so with a reference of 100, 100.8 is reached and 101.5 is
    // above; any chi^2 below the reference is also reached.
    if (r.status != 0)
        return Outcome::failed;
    if (!std::isfinite(ref))
        return Outcome::unrated;
    if (r.chi2 <= ref + 1)
        return Outcome::reached;
    if (r.end == "converged")
        return Outcome::converged_above;
    if (r.end == "iteration limit")
        return Outcome::limit_above;
    return Outcome::other_above;
}

const char *outcome_words(Outcome o)
{
    switch (o) {
    case Outcome::reached:
        return "reached";
    case Outcome::converged_above:
        return "converged, above";
    case Outcome::limit_above:
        return "iteration limit, above";
    case Outcome::other_above:
        return "other end, above";
    case Outcome::failed:
        return "status ≠ 0";
    case Outcome::unrated:
        return "no near fit";
    }
    return "";
}

void print_tables(const Catalogue &c, const std::vector<int> &cases,
                  const std::vector<Result> &results, const std::vector<double> &ref)
{
    std::map<std::string, Counts> by_family, by_kind;
    std::vector<std::string> families, kinds;
    for (size_t k = 0; k < cases.size(); k++) {
        const Case &cs = c.cases[cases[k]];
        const Result &r = results[k];
        if (!by_family.count(cs.family))
            families.push_back(cs.family);
        if (!by_kind.count(cs.kind))
            kinds.push_back(cs.kind);
        // Wild values are judged on the components read from the restart file, against the image's
        // size.
        const bool w = !wild_values(r.final, c.images[cs.image].n).empty();
        // Counted only for status 0 and more than 1 under the reference; with a NaN reference the
        // comparison is false.
        const bool below = r.status == 0 && r.chi2 < ref[k] - 1;
        const bool rl = restart_lower(r);
        by_family[cs.family].add(outcome(r, ref[k]), rl, w, below, r.cpu);
        by_kind[cs.kind].add(outcome(r, ref[k]), rl, w, below, r.cpu);
    }
    print_counts("start", families, by_family);
    printf("\n");
    print_counts("image", kinds, by_kind);
}

void print_cases(const Catalogue &c, const std::vector<int> &cases,
                 const std::vector<Result> &results, const std::vector<double> &ref, bool all)
{
    printf("| case | status | end | χ² | near χ² | Δχ² | restart Δχ² | iterations | wild values "
           "|\n");
    printf("|---|--:|---|--:|--:|--:|--:|--:|---|\n");
    for (size_t k = 0; k < cases.size(); k++) {
        const Case &cs = c.cases[cases[k]];
        const Result &r = results[k];
        const Outcome o = outcome(r, ref[k]);
        const std::string w = wild_values(r.final, c.images[cs.image].n);
        // Unless all is set, fits that reached the reference with no wild values and no lower
        // restart are left out.
        if (!all && (o == Outcome::reached && w.empty() && !restart_lower(r)))
            continue;
        // A negative value means the restart went lower; "–" means no restart was run.
        const std::string again = change(r.restart_chi2 - r.chi2);
        printf("| %s | %d | %s%s | %.2f | %.2f | %+.2f | %s | %d | %s |\n", cs.name.c_str(),
               r.status, r.end.c_str(), r.no_step ? " (no step)" : "", r.chi2, ref[k],
               r.chi2 - ref[k], again.c_str(), r.iterations, w.c_str());
    }
}

void print_faults(const Catalogue &c, const std::vector<int> &cases,
                  const std::vector<Result> &results, const std::vector<double> &ref)
{
    // Lists faults 1 to 8 in turn, each in case order; cases with fault 0 never appear.
    for (int fault = 1; fault <= 8; fault++)
        for (size_t k = 0; k < cases.size(); k++) {
            const Case &cs = c.cases[cases[k]];
            if (cs.fault != fault)
                continue;
            const Result &r = results[k];
            printf("- **%d. %s** (`%s`): status %d, \"%s\"%s, χ² %.1f against %.1f near the "
                   "truth (%+.1f), %d iterations%s.",
                   cs.fault, cs.what.c_str(), cs.name.c_str(), r.status,
                   r.end.empty() ? "no end recorded" : r.end.c_str(),
                   r.no_step ? " (no step accepted: start values, not a fit)" : "", r.chi2, ref[k],
                   r.chi2 - ref[k], r.iterations,
                   r.output ? "" : "; the output image is not written");
            if (!r.held.empty()) {
                printf(" Held at the end:");
                for (int h : r.held)
                    printf(" %d", h);
                printf(".");
            }
            printf("\n  Start:");
            for (size_t i = 0; i < cs.start.size(); i++)
                printf("%s %zu %s", i ? ";" : "", i + 1, values(cs.start[i]).c_str());
            printf(".\n  End:");
            for (size_t i = 0; i < r.final.size(); i++)
                printf("%s %zu %s", i ? ";" : "", i + 1, values(r.final[i]).c_str());
            printf(".\n");
            const std::string steps = wild_steps(r);
            if (!steps.empty())
                printf("  Steps: %s.\n", steps.c_str());
            const std::string w = wild_values(r.final, c.images[cs.image].n);
            if (!w.empty())
                printf("  Wild values at the end: %s.\n", w.c_str());
            if (!r.notes.empty()) {
                printf("  Messages:");
                for (size_t i = 0; i < r.notes.size(); i++)
                    printf("%s \"%s\"", i ? ";" : "", r.notes[i].c_str());
                printf(".\n");
            }
        }
}

int print_lost(const Catalogue &c, const std::vector<int> &cases,
               const std::vector<std::vector<Result>> &results, const std::vector<double> &ref)
{
    int lost = 0, gained = 0;
    // In pass 0, a is the first binary and b the second, which gives the lost cases; pass 1 swaps
    // them to give the gained ones. The chi^2 columns stay in first-then-second order in both
    // passes, and the last column shows the binary that did not reach.
    for (int pass = 0; pass < 2; pass++) {
        printf(pass == 0 ? "| lost case | family | first χ² | second χ² | near χ² | second: "
                           "status, end |\n|---|---|--:|--:|--:|---|\n"
                         : "\n| gained case | family | first χ² | second χ² | near χ² | first: "
                           "status, end |\n|---|---|--:|--:|--:|---|\n");
        for (size_t k = 0; k < cases.size(); k++) {
            const Case &cs = c.cases[cases[k]];
            const Result &a = results[pass][k], &b = results[1 - pass][k];
            // A failed or unrated fit counts as not reached. When the reference is NaN, both fits
            // are unrated, so the case is neither lost nor gained.
            if (outcome(a, ref[k]) != Outcome::reached || outcome(b, ref[k]) == Outcome::reached)
                continue;
            (pass == 0 ? lost : gained)++;
            printf("| %s | %s | %.2f | %.2f | %.2f | %d, %s |\n", cs.name.c_str(),
                   cs.family.c_str(), results[0][k].chi2, results[1][k].chi2, ref[k], b.status,
                   b.end.c_str());
        }
    }
    printf("\n%d cases lost, %d gained.\n", lost, gained);
    return lost;
}

} // namespace gauntlet
