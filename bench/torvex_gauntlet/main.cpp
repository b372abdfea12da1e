// torvex_gauntlet: fits synthetic images of every component type and of the
// usual combinations from many starts with one torvex binary, or with two
// side by side, and tells how every fit ended against the fit of a start near
// the truth. See bench/torvex_gauntlet/README.md.
#include "gauntlet.h"
#include "report.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace gauntlet;

namespace {

const char *usage =
    "usage: torvex_gauntlet [options] TORVEX [TORVEX_AFTER]\n"
    "  --set full|quick|faults  the cases to run (default full)\n"
    "  --cases WORD             only the cases whose name holds WORD, with their near fits\n"
    "  --jobs N                 fits at a time, 1 to 256 (default: the processors)\n"
    "  --work DIR               make the images and fits in DIR, a new or empty folder, and\n"
    "                           keep them (default: a temporary folder, removed at the end):\n"
    "                           DIR/img/IMAGE/ the images, DIR/fit0/CASE/ the fits of\n"
    "                           TORVEX, DIR/fit1/CASE/ those of TORVEX_AFTER\n"
    "  --render TORVEX          the binary whose create-only runs render the truth (default:\n"
    "                           the first)\n"
    "  --detail                 list every case and the S/N of every image\n"
    "  --strict                 count the quick set's known-failing cases as failures\n"
    "  --list                   list the cases of the set, run nothing\n"
    "Status 0; 1 when a case of the quick set fails or, with two binaries, the second loses\n"
    "a case the first reaches; 2 for a wrong call or an image that cannot be made; 128 and\n"
    "the signal when a signal stopped it.\n";

// Prints the reason and then the usage to standard error, and returns 2, so that each caller can
// end main with `return refuse(...)` and the status for a wrong call.
int refuse(const std::string &why)
{
    fprintf(stderr, "torvex_gauntlet: %s\n%s", why.c_str(), usage);
    return 2;
}

// Resolves the path through realpath because every run is started after a chdir into its own
// folder, where a relative path would no longer lead to the binary. It returns an empty string
// when the path does not exist or is not executable, and callers treat that empty string as a
// refusal.
std::string absolute_binary(const std::string &path)
{
    char *p = realpath(path.c_str(), nullptr);
    // When realpath fails, p is null and free(nullptr) does nothing, so both failures can share
    // this branch.
    if (!p || access(p, X_OK) != 0) {
        free(p);
        return "";
    }
    std::string s = p;
    free(p);
    return s;
}

// The signal that stopped the gauntlet, or 0.
std::atomic<int> stopped_by{0};

// Waits for the signals the main thread blocked; at one, ends the fits that
// run and starts no more, so that the main thread finds the runs over and
// removes what they left.
void watch_signals(sigset_t set)
{
    // Blocks until one of the signals in the set arrives. If sigwait itself fails, stopped_by
    // stays 0 and the gauntlet runs on as if no signal had come.
    int sig = 0;
    if (sigwait(&set, &sig) != 0)
        return;
    // Recorded before stop_runs kills the children, so by the time run_gauntlet returns to main,
    // the cause of the stop is already visible.
    stopped_by = sig;
    stop_runs();
}

} // namespace

int main(int argc, char **argv)
{
    std::string set = "full", only, work, render;
    std::vector<std::string> binaries;
    // hardware_concurrency may return 0; the clamp after the loop raises that to 1.
    int jobs = static_cast<int>(std::thread::hardware_concurrency());
    bool detail = false, strict = false, list = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // When an option that takes a value is the last word, has_value is false; the option then
        // falls through to the "takes a value" refusal below.
        const bool has_value = i + 1 < argc;
        if (a == "--set" && has_value)
            set = argv[++i];
        else if (a == "--cases" && has_value)
            only = argv[++i];
        else if (a == "--jobs" && has_value) {
            char *end = nullptr;
            const long j = strtol(argv[++i], &end, 10);
            // *end catches trailing characters (for example "4x"), end == argv[i] catches a word
            // with no digits at all (for example an empty word), and the bounds hold jobs to the
            // range 1 to 256.
            if (*end || end == argv[i] || j < 1 || j > 256)
                return refuse(std::string("--jobs takes a whole number from 1 to 256; ") + argv[i] +
                              " refused");
            jobs = static_cast<int>(j);
        } else if (a == "--work" && has_value)
            work = argv[++i];
        else if (a == "--render" && has_value)
            render = argv[++i];
        else if (a == "--detail")
            detail = true;
        else if (a == "--strict")
            strict = true;
        else if (a == "--list")
            list = true;
        else if (a == "-h" || a == "--help") {
            printf("%s", usage);
            return 0;
        } else if (a == "--set" || a == "--cases" || a == "--jobs" || a == "--work" ||
                   a == "--render")
            return refuse(a + " takes a value");
        else if (!a.empty() && a[0] == '-')
            return refuse("unknown option " + a);
        else
            binaries.push_back(a);
    }
    if (jobs < 1)
        jobs = 1;
    const Catalogue cat = catalogue();
    // select_cases returns an empty list for a set name it does not know, and that empty list is
    // how an unknown name is detected here.
    std::vector<int> cases = select_cases(cat, set);
    if (cases.empty())
        return refuse("the set " + set + " is none of full, quick, faults");
    // Keeps each case whose name holds the word, together with the case it is compared with (its
    // ref), because the outcome of a case needs its near fit's result. Rebuilding from the flags
    // in index order keeps catalogue order and lists a shared ref only once.
    if (!only.empty()) {
        std::vector<char> in(cat.cases.size(), 0);
        for (int k : cases)
            if (cat.cases[k].name.find(only) != std::string::npos)
                in[k] = in[cat.cases[k].ref] = 1;
        cases.clear();
        for (size_t k = 0; k < in.size(); k++)
            if (in[k])
                cases.push_back(static_cast<int>(k));
        if (cases.empty())
            return refuse("no case of the set " + set + " has " + only + " in its name");
    }
    // Runs before the binaries are checked, so --list needs no binary to be given.
    if (list) {
        printf("| case | start | image | compared with | |\n|---|---|---|---|---|\n");
        for (int k : cases) {
            const Case &cs = cat.cases[k];
            // The std::string built for the fault column lives until the end of the full printf
            // expression, so its c_str() stays valid while printf reads it.
            printf("| %s | %s | %s | %s | %s%s%s |\n", cs.name.c_str(), cs.family.c_str(),
                   cs.kind.c_str(), cat.cases[cs.ref].name.c_str(),
                   cs.fault ? ("fault " + std::to_string(cs.fault)).c_str() : "",
                   cs.quick ? " quick" : "", cs.known_failing ? " (known failing)" : "");
        }
        return 0;
    }
    if (binaries.empty() || binaries.size() > 2)
        return refuse("give one torvex binary, or two to compare");
    RunOptions o;
    for (const std::string &b : binaries) {
        o.binaries.push_back(absolute_binary(b));
        if (o.binaries.back().empty())
            return refuse("no program to run at " + b);
    }
    // When --render is not given, the truth images are rendered by the first binary.
    o.renderer = render.empty() ? o.binaries[0] : absolute_binary(render);
    if (o.renderer.empty())
        return refuse("no program to run at " + render);
    o.jobs = jobs;

    // The fits run in threads of their own; signals reach only the watcher.
    sigset_t signals;
    // The signals are blocked here, before any thread exists, so every thread created later
    // inherits the blocked mask. sigwait in the watcher needs them blocked, and run_in clears the
    // mask in each child it forks.
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::string temporary_work;
    if (work.empty()) {
        const char *tmp = getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the XXXXXX in place, which
        // is why it is given a pointer into the string.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvex_gauntlet.XXXXXX";
        if (!mkdtemp(&pattern[0]))
            return refuse("cannot make a folder " + pattern + ": " + strerror(errno));
        // A non-empty temporary_work marks the folder for removal at the end; a folder given with
        // --work is kept.
        work = temporary_work = pattern;
    } else {
        std::error_code ec;
        // create_directories also succeeds on a folder that already exists, so is_empty is what
        // refuses a folder that holds something.
        std::filesystem::create_directories(work, ec);
        if (ec || !std::filesystem::is_empty(work, ec))
            return refuse("the folder " + work + " must be new or empty");
        // Made absolute because the runs chdir into folders beneath it.
        work = std::filesystem::absolute(work).string();
    }
    o.work = work;
    // The watcher is detached. If no signal comes it stays blocked in sigwait until the process
    // exits.
    std::thread(watch_signals, signals).detach();

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<Result>> results;
    // run_gauntlet returns false when the work folders, a PSF or an image could not be made; that
    // leads to status 2.
    const bool ran = run_gauntlet(cat, cases, o, results);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int status = 0;
    // A stop is checked first, since the results are then partial and no report is printed.
    if (stopped_by)
        status = 128 + stopped_by;
    else if (!ran)
        status = 2;
    else {
        // One reference chi^2 per selected case, shared by both binaries.
        const std::vector<double> ref = references(cat, cases, results);
        for (size_t b = 0; b < results.size(); b++) {
            printf("## %s: %s\n\n",
                   results.size() == 1 ? "torvex"
                   : b == 0            ? "first"
                                       : "second",
                   o.binaries[b].c_str());
            print_tables(cat, cases, results[b], ref);
            printf("\n");
            // The faults set gets the detailed listing instead of the per-case table.
            if (set == "faults")
                print_faults(cat, cases, results[b], ref);
            else
                print_cases(cat, cases, results[b], ref, detail);
            printf("\n");
        }
        // print_lost returns the number of cases the second binary lost; any loss makes the status
        // 1.
        if (results.size() == 2 && print_lost(cat, cases, results, ref) > 0)
            status = 1;
        // Only the quick set turns outcomes into failures, and it checks every binary's result for
        // every case.
        if (set == "quick") {
            int failed = 0;
            for (size_t b = 0; b < results.size(); b++)
                for (size_t k = 0; k < cases.size(); k++) {
                    const Case &cs = cat.cases[cases[k]];
                    const Outcome oc = outcome(results[b][k], ref[k]);
                    // "converged" where the restart file still goes lower
                    // is as wrong as "converged" far above the minimum.
                    const bool again = restart_lower(results[b][k]);
                    // A case with no near fit (unrated) counts as bad too, as does a "converged"
                    // end whose restart file went lower by more than 1.
                    const bool bad = oc == Outcome::converged_above || oc == Outcome::failed ||
                                     oc == Outcome::unrated || again;
                    // A known-failing case that passes is only reported; it does not change the
                    // status.
                    if (!bad && cs.known_failing)
                        printf("known-failing case %s now passes: it may join the others.\n",
                               cs.name.c_str());
                    // With --strict, a known-failing case falls through and is counted like any
                    // other.
                    if (bad && cs.known_failing && !strict) {
                        printf("known-failing case %s: %s (not counted).\n", cs.name.c_str(),
                               outcome_words(oc));
                        continue;
                    }
                    if (bad) {
                        printf("FAILED: %s: %s.\n", cs.name.c_str(),
                               again ? "converged, and its restart file goes lower by more than 1"
                                     : outcome_words(oc));
                        failed++;
                    }
                }
            if (failed)
                status = 1;
        }
        if (detail) {
            printf("| image | pixels | E | S/N |\n|---|--:|--:|--:|\n");
            // Lists each image once, and only images used by a selected case; the break stops at
            // the first case that uses it.
            for (size_t i = 0; i < cat.images.size(); i++)
                for (int k : cases)
                    if (cat.cases[k].image == static_cast<int>(i)) {
                        const Image &im = cat.images[i];
                        printf("| %s | %d | %d | %.1f |\n", im.name.c_str(), im.n, im.os,
                               image_snr(work, im));
                        break;
                    }
            printf("\n");
        }
        // Each selected case is fitted once by each binary, hence cases × binaries fits.
        printf("%zu fits of %zu cases in %.1f s with %d jobs.\n", cases.size() * results.size(),
               cases.size(), wall, jobs);
    }
    if (!temporary_work.empty()) {
        std::error_code ec;
        // Runs after a stop as well; the error code is ignored, so a failed removal does not
        // change the status.
        std::filesystem::remove_all(temporary_work, ec);
    }
    // Checked again because a signal can arrive after the first check, while the report is being
    // printed; the stop status then overrides whatever the report set.
    if (stopped_by) {
        fprintf(stderr, "torvex_gauntlet: stopped by signal %d\n", stopped_by.load());
        status = 128 + stopped_by;
    }
    return status;
}
