// The fit gauntlet: synthetic images of every component type and of the
// usual combinations, each fitted by a torvex binary from many starts, every
// end compared with the fit of a start near the truth.
#ifndef BENCH_TORVEX_GAUNTLET_GAUNTLET_H
#define BENCH_TORVEX_GAUNTLET_GAUNTLET_H

#include <string>
#include <vector>

namespace gauntlet {

// One component of a parameter file: its type, the values of slots 1..10
// and their fit switches (1 free, 0 fixed). Slot 0 is not used.
struct Component {
    std::string type;
    double p[11] = {};
    int free[11] = {};
};

// A synthetic image: the truth (sky included) rendered without noise, then
// Poisson noise of a detector of gain 4 and read noise 5 added with a seed
// of its own; its sigma image is made from the noiseless truth.
struct Image {
    std::string name;
    int n = 64;     // n x n pixels; the fits take the whole image
    int os = 1;     // the PSF's oversampling E; 0: no PSF
    int box = 40;   // convolution box (I), square
    double zp = 26; // zeropoint (J)
    // The noise: realisation seed of the series noise, so that the images of
    // one truth with and without a PSF, or at E = 1 and 3, share their draws.
    std::string noise;
    unsigned seed = 0;
    std::vector<Component> truth;
};

// One fit: an image, a start, and the near-truth fit it is compared with.
struct Case {
    std::string name;   // unique; the name of the fit's folder
    std::string family; // how it starts
    std::string kind;   // what it fits: "no PSF", "E = 1", "E = 3", "bulge + disk", ...
    int image = 0;
    int mask[4] = {0, 0, 0, 0}; // a masked box xmin xmax ymin ymax, or none
    std::vector<Component> start;
    int ref = -1;       // the case of the near-truth start (itself for one)
    int fault = 0;      // 1..8: one of the eight faults of the fit engine it shows
    std::string what;   // what the case is, for those cases
    bool quick = false; // in the quick subset that runs with the tests
    // In the quick subset, a case that today's fit engine is known to fail
    // (it throws a component away, or ends status 100): reported, not
    // counted as a failure.
    bool known_failing = false;
};

struct Catalogue {
    std::vector<Image> images;
    std::vector<Case> cases;
};

// Every image and case of the gauntlet.
Catalogue catalogue();

// The cases of a set ("full", "quick", "faults"), each with its near-truth
// case, in catalogue order; empty for an unknown set.
std::vector<int> select_cases(const Catalogue &c, const std::string &set);

// What a fit left behind.
struct Result {
    bool ran = false;
    int status = -1;      // exit status; 128 + signal for a killed run
    std::string end;      // the fit.log's "Fit ended:" words, "" when none
    bool no_step = false; // "No step of the fit lowered Chi^2"
    double chi2 = 0;      // from fit.log; NaN when there is no entry
    int ndof = 0;
    int iterations = 0;    // iteration lines printed
    double cpu = 0;        // user + system seconds of the run
    std::vector<int> held; // components the log names as held
    bool output = false;   // the output image was written
    // The run's warnings (their first words, once each) and the message of a
    // numerical failure.
    std::vector<std::string> notes;
    std::vector<Component> final;                  // the restart file's components
    // For a fit that ended "converged" with status 0: chi^2 of its restart
    // file run once (NaN when it was not run or wrote no entry), so that a
    // "converged" that a restart would still lower shows.
    double restart_chi2 = 0;
    std::vector<std::vector<Component>> iteration; // printed values: start, then each iteration
};

// The run of one binary over the selected cases of a catalogue, in parallel;
// images are rendered once by the renderer and shared by every binary.
struct RunOptions {
    std::vector<std::string> binaries; // absolute paths
    std::string renderer;              // absolute path
    std::string work;                  // an existing, empty folder
    int jobs = 1;
};

// Renders the images the cases use and runs every binary over every case;
// results[b][k] is binary b's result for cases[k]. False with a message on
// standard error when an image cannot be made.
bool run_gauntlet(const Catalogue &c, const std::vector<int> &cases, const RunOptions &o,
                  std::vector<std::vector<Result>> &results);

// Ends the fits that are running (by their process ids) and starts no more.
void stop_runs();

// The matched-filter signal-to-noise of an image's light above its sky,
// known once the images are rendered (for the listing of the images).
double image_snr(const std::string &work, const Image &im);

// The slots that a type's printed lines and restart lines carry.
bool has_size(const std::string &type);

} // namespace gauntlet

#endif
