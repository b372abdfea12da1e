// Making the images (PSF, noiseless truth by a create-only run, seeded
// noise), running the fits in their own folders in parallel, and reading what
// each left behind.
#include "deviates.h"
#include "gauntlet.h"

#include <fitsio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace gauntlet {

namespace {

// The detector of every image.
constexpr double gain = 4, rdnoise = 5;
// The PSF: a Moffat of FWHM 3 data pixels and power 3, of (26 E) x (26 E)
// pixels; one file for each E, which every image of that E shares.
constexpr double psf_fwhm = 3, psf_beta = 3;
constexpr int psf_half = 13;

// CFITSIO is not known to be built for threads: one file at a time.
std::mutex fits_lock;

// The runs going on, so that a signal can end them; none start once it has.
std::mutex runs_lock;
std::set<pid_t> running;
bool stopping = false;

std::string psf_file(int os)
{
    return "psf" + std::to_string(os) + ".fits";
}

std::string image_dir(const Image &im)
{
    return "img/" + im.name;
}

bool make_dir(const std::string &path)
{
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool spit(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f.flush());
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A float image written as a new FITS file, with numeric header cards.
bool write_fits(const std::string &path, int nx, int ny, const std::vector<float> &pixels,
                const std::vector<std::pair<const char *, double>> &keys)
{
    std::lock_guard<std::mutex> hold(fits_lock);
    int status = 0;
    fitsfile *f = nullptr;
    remove(path.c_str());
    long naxes[2] = {nx, ny};
    ffinit(&f, path.c_str(), &status);
    ffcrim(f, FLOAT_IMG, 2, naxes, &status);
    for (const auto &k : keys) {
        double v = k.second;
        ffpky(f, TDOUBLE, k.first, &v, nullptr, &status);
    }
    ffppr(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), const_cast<float *>(pixels.data()),
          &status);
    int close_status = 0;
    if (f)
        ffclos(f, &close_status);
    return status == 0 && close_status == 0;
}

// The primary image of a FITS file, which must be n x n.
bool read_fits(const std::string &path, int n, std::vector<double> &pixels)
{
    std::lock_guard<std::mutex> hold(fits_lock);
    int status = 0, naxis = 0, bitpix = 0;
    long naxes[2] = {0, 0};
    fitsfile *f = nullptr;
    ffopen(&f, path.c_str(), READONLY, &status);
    ffgipr(f, 2, &bitpix, &naxis, naxes, &status);
    if (status == 0 && (naxis != 2 || naxes[0] != n || naxes[1] != n))
        status = BAD_NAXES;
    pixels.assign(static_cast<size_t>(n) * n, 0);
    int anynul = 0;
    double nul = 0;
    ffgpv(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), &nul, pixels.data(), &anynul,
          &status);
    int close_status = 0;
    if (f)
        ffclos(f, &close_status);
    return status == 0;
}

// The PSF sampled os times finer than the data, each pixel the mean of 9 x 9
// points, centred on pixel (n/2 + 1, n/2 + 1).
bool write_psf(const std::string &path, int os)
{
    const int n = 2 * psf_half * os, c = n / 2 + 1;
    const double alpha = psf_fwhm * os / (2 * std::sqrt(std::pow(2.0, 1 / psf_beta) - 1));
    std::vector<float> z(static_cast<size_t>(n) * n);
    const int k = 9;
    for (int y = 1; y <= n; y++)
        for (int x = 1; x <= n; x++) {
            double s = 0;
            for (int j = 0; j < k; j++)
                for (int i = 0; i < k; i++) {
                    const double dx = x - c - 0.5 + (i + 0.5) / k, dy = y - c - 0.5 + (j + 0.5) / k;
                    s += std::pow(1 + (dx * dx + dy * dy) / (alpha * alpha), -psf_beta);
                }
            z[static_cast<size_t>(y - 1) * n + x - 1] = static_cast<float>(s / (k * k));
        }
    return write_fits(path, n, n, z, {});
}

// The slots a type's block gives: line 1 (x and y, or a sky's level), then
// the others.
std::vector<int> slots_of(const std::string &type)
{
    if (type == "sersic" || type == "moffat")
        return {1, 3, 4, 5, 8, 9, 10};
    if (type == "devauc" || type == "expdisk" || type == "gaussian")
        return {1, 3, 4, 8, 9, 10};
    if (type == "king")
        return {1, 3, 4, 5, 6, 8, 9, 10};
    if (type == "nuker")
        return {1, 3, 4, 5, 6, 7, 8, 9, 10};
    if (type == "psf")
        return {1, 3};
    if (type == "sky")
        return {1, 2, 3};
    return {};
}

std::string components_text(const std::vector<Component> &comps)
{
    std::string t;
    char line[160];
    for (const Component &c : comps) {
        t += "\n0) " + c.type + "\n";
        for (int s : slots_of(c.type)) {
            if (s == 1 && c.type != "sky")
                snprintf(line, sizeof line, "1) %.9g %.9g %d %d\n", c.p[1], c.p[2], c.free[1],
                         c.free[2]);
            else
                snprintf(line, sizeof line, "%d) %.9g %d\n", s, c.p[s], c.free[s]);
            t += line;
        }
        t += "Z) 0\n";
    }
    return t;
}

// A parameter file; the paths are relative to the folder it runs in.
std::string param_text(const std::string &data, const std::string &sigma, const Image &im,
                       const std::string &psf, const std::string &mask, int create,
                       const std::vector<Component> &comps)
{
    char t[1024];
    snprintf(t, sizeof t,
             "A) %s\nB) out.fits\nC) %s\nD) %s\nE) %d\nF) %s\nG) none\nH) 1 %d 1 %d\n"
             "I) %d %d\nJ) %.4f\nK) 1 1\nO) regular\nP) %d\nS) 0\n",
             data.c_str(), sigma.c_str(), psf.c_str(), im.os > 0 ? im.os : 1, mask.c_str(), im.n,
             im.n, im.box, im.box, im.zp, create);
    return t + components_text(comps);
}

struct Exit {
    int status;
    double cpu;
};

// Runs binary with one argument in dir, standard output and error to out,
// standard input from /dev/null.
Exit run_in(const std::string &dir, const std::string &binary, const std::string &arg,
            const std::string &out)
{
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(runs_lock);
        if (stopping)
            return {-1, 0};
        pid = fork();
        if (pid > 0)
            running.insert(pid);
    }
    if (pid == 0) {
        // The gauntlet's threads block the signals it watches; the run must not.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || in < 0)
            _exit(126);
        dup2(o, 1);
        dup2(o, 2);
        dup2(in, 0);
        execl(binary.c_str(), binary.c_str(), arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return {-1, 0};
    int st = 0;
    struct rusage ru;
    int waited;
    while ((waited = wait4(pid, &st, 0, &ru)) < 0 && errno == EINTR)
        ;
    {
        std::lock_guard<std::mutex> hold(runs_lock);
        running.erase(pid);
    }
    if (waited < 0)
        return {-1, 0};
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                       ru.ru_stime.tv_usec * 1e-6;
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return {status, cpu};
}

// Calls f(0) ... f(n - 1) on jobs threads.
void parallel(size_t n, int jobs, const std::function<void(size_t)> &f)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; j++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < n;)
                f(i);
        });
    for (std::thread &t : pool)
        t.join();
}

// The truth rendered by a create-only run, noise added: data.fits and
// sigma.fits in the image's folder.
bool make_image(const std::string &work, const Image &im, const std::string &renderer)
{
    const std::string dir = work + "/" + image_dir(im);
    if (!make_dir(dir))
        return false;
    const std::string psf = im.os > 0 ? "../../" + psf_file(im.os) : "none";
    spit(dir + "/truth.param", param_text("none", "none", im, psf, "none", 1, im.truth));
    const Exit e = run_in(dir, renderer, "truth.param", "truth.txt");
    std::vector<double> m;
    if (e.status != 0 || !read_fits(dir + "/out.fits", im.n, m)) {
        fprintf(stderr, "torvex_gauntlet: the truth of image %s could not be rendered (%s/%s)\n",
                im.name.c_str(), dir.c_str(), "truth.txt");
        return false;
    }
    Deviates d(name_seed(im.noise) + 7919 * im.seed);
    std::vector<float> data(m.size()), sigma(m.size());
    for (size_t i = 0; i < m.size(); i++) {
        const double electrons = gain * std::max(m[i], 0.0);
        data[i] = static_cast<float>((d.poisson(electrons) + rdnoise * d.normal()) / gain);
        sigma[i] = static_cast<float>(std::sqrt(electrons + rdnoise * rdnoise) / gain);
    }
    const std::vector<std::pair<const char *, double>> keys = {
        {"EXPTIME", 1}, {"GAIN", gain}, {"RDNOISE", rdnoise}};
    return write_fits(dir + "/data.fits", im.n, im.n, data, keys) &&
           write_fits(dir + "/sigma.fits", im.n, im.n, sigma, {});
}

// Type words as torvex prints them, and the slots of their printed numbers
// (0 for a "----" or a number that is no slot).
std::vector<int> printed_slots(const std::string &type)
{
    if (type == "sersic" || type == "moffat" || type == "devauc" || type == "expdisk" ||
        type == "gaussian")
        return {1, 2, 3, 4, 5, 8, 9, 10};
    if (type == "psf")
        return {1, 2, 3};
    if (type == "nuker")
        return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    if (type == "king")
        return {1, 2, 3, 4, 5, 6, 8, 9, 10};
    if (type == "sky")
        return {0, 0, 1, 2, 3};
    return {};
}

// A printed component line (" sersic   : ( 32.60,  31.21)  14.97 ..."), or
// false for any other line.
bool parse_printed(const std::string &line, Component &c)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::istringstream head(line.substr(0, colon));
    if (!(head >> c.type))
        return false;
    const std::vector<int> slots = printed_slots(c.type);
    if (slots.empty())
        return false;
    std::string rest = line.substr(colon + 1);
    for (char &ch : rest)
        if (ch == '(' || ch == ')' || ch == '[' || ch == ']' || ch == ',')
            ch = ' ';
    std::istringstream words(rest);
    std::string w;
    for (size_t k = 0; k < slots.size() && words >> w; k++) {
        char *end = nullptr;
        const double v = strtod(w.c_str(), &end);
        if (slots[k] > 0)
            c.p[slots[k]] = *end == '\0' ? v : std::nan("");
    }
    return true;
}

// The values printed at the start and after every iteration.
std::vector<std::vector<Component>> parse_iterations(const std::string &out)
{
    std::vector<std::vector<Component>> all;
    std::istringstream lines(out);
    std::string line;
    bool in_block = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Initial parameters:", 0) == 0 || line.rfind("Iteration :", 0) == 0) {
            all.emplace_back();
            in_block = true;
            continue;
        }
        if (!in_block)
            continue;
        if (line.rfind("COUNTDOWN", 0) == 0 || line.rfind("=====", 0) == 0) {
            in_block = false;
            continue;
        }
        Component c;
        if (parse_printed(line, c))
            all.back().push_back(c);
    }
    return all;
}

// The first line of every warning, to its first ':' or ", so", once each,
// and the line that names a numerical failure.
std::vector<std::string> parse_notes(const std::string &out)
{
    std::vector<std::string> notes;
    std::istringstream lines(out);
    std::string line;
    bool failure = false;
    while (std::getline(lines, line)) {
        std::string note;
        if (failure)
            note = line, failure = false;
        else if (line.find("run-time error") != std::string::npos)
            failure = true;
        else if (line.rfind("-- WARNING: ", 0) == 0) {
            note = line.substr(12, std::min(line.find(':', 12), line.find(", so", 12)) - 12);
            while (!note.empty() && (note.back() == ',' || note.back() == ' '))
                note.pop_back();
        }
        if (!note.empty() && std::find(notes.begin(), notes.end(), note) == notes.end())
            notes.push_back(note);
    }
    return notes;
}

// The components of a restart file.
std::vector<Component> parse_restart(const std::string &text)
{
    std::vector<Component> comps;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key.size() < 2 || key.back() != ')')
            continue;
        char *end = nullptr;
        const long slot = strtol(key.c_str(), &end, 10);
        if (*end != ')' || end == key.c_str() || slot < 0 || slot > 10)
            continue;
        if (slot == 0) {
            comps.emplace_back();
            words >> comps.back().type;
            continue;
        }
        if (comps.empty())
            continue;
        Component &c = comps.back();
        if (slot == 1 && c.type != "sky")
            words >> c.p[1] >> c.p[2] >> c.free[1] >> c.free[2];
        else
            words >> c.p[slot] >> c.free[slot];
    }
    return comps;
}

// What a fit's folder holds after its run.
Result read_result(const std::string &dir, const Exit &e)
{
    Result r;
    r.ran = true;
    r.status = e.status;
    r.cpu = e.cpu;
    r.chi2 = std::numeric_limits<double>::quiet_NaN();
    const std::string out = slurp(dir + "/out.txt");
    for (size_t at = out.find("\nIteration :"); at != std::string::npos;
         at = out.find("\nIteration :", at + 1))
        r.iterations++;
    r.iteration = parse_iterations(out);
    r.notes = parse_notes(out);
    r.output = access((dir + "/out.fits").c_str(), F_OK) == 0;
    const std::string log = slurp(dir + "/fit.log");
    size_t at = log.find(" Chi^2 = ");
    if (at != std::string::npos) {
        r.chi2 = strtod(log.c_str() + at + 9, nullptr);
        const size_t nd = log.find("ndof = ", at);
        if (nd != std::string::npos)
            r.ndof = atoi(log.c_str() + nd + 7);
    }
    at = log.find(" Fit ended: ");
    if (at != std::string::npos)
        r.end = log.substr(at + 12, log.find('\n', at) - at - 12);
    r.no_step = log.find("No step of the fit lowered Chi^2") != std::string::npos;
    for (at = log.find(" Component "); at != std::string::npos;
         at = log.find(" Component ", at + 1))
        if (log.compare(log.find(')', at) + 1, 7, " held, ") == 0)
            r.held.push_back(atoi(log.c_str() + at + 11));
    r.final = parse_restart(slurp(dir + "/torvex.01"));
    r.restart_chi2 = std::numeric_limits<double>::quiet_NaN();
    return r;
}

// The chi^2 of a fit's restart file run once, in the fit's folder
// "restart", which lies one level deeper: the file names that the gauntlet
// gave relative to the fit's folder (A, C, D and F, all but "none") are
// moved by one level.
double run_restart(const std::string &dir, const std::string &binary)
{
    const std::string again = dir + "/restart";
    if (!make_dir(again))
        return std::nan("");
    std::istringstream lines(slurp(dir + "/torvex.01"));
    std::string text, line;
    while (std::getline(lines, line)) {
        const bool file = line.size() > 3 && std::strchr("ACDF", line[0]) && line[1] == ')' &&
                          line.compare(3, 4, "none") != 0;
        text += (file ? line.substr(0, 3) + "../" + line.substr(3) : line) + "\n";
    }
    spit(again + "/fit.param", text);
    run_in(again, binary, "fit.param", "out.txt");
    const std::string log = slurp(again + "/fit.log");
    const size_t at = log.find(" Chi^2 = ");
    return at == std::string::npos ? std::nan("") : strtod(log.c_str() + at + 9, nullptr);
}

} // namespace

void stop_runs()
{
    std::lock_guard<std::mutex> hold(runs_lock);
    stopping = true;
    for (pid_t p : running)
        kill(p, SIGTERM);
}

bool has_size(const std::string &type)
{
    return type != "psf" && type != "sky";
}

bool run_gauntlet(const Catalogue &c, const std::vector<int> &cases, const RunOptions &o,
                  std::vector<std::vector<Result>> &results)
{
    std::vector<char> used(c.images.size(), 0);
    bool with_psf[4] = {false, false, false, false};
    for (int k : cases) {
        const Image &im = c.images[c.cases[k].image];
        used[c.cases[k].image] = 1;
        with_psf[im.os] = true;
    }
    if (!make_dir(o.work + "/img"))
        return false;
    for (int os = 1; os < 4; os++)
        if (with_psf[os] && !write_psf(o.work + "/" + psf_file(os), os)) {
            fprintf(stderr, "torvex_gauntlet: cannot write %s/%s\n", o.work.c_str(),
                    psf_file(os).c_str());
            return false;
        }
    std::vector<int> images;
    for (size_t i = 0; i < used.size(); i++)
        if (used[i])
            images.push_back(static_cast<int>(i));
    std::atomic<bool> made{true};
    parallel(images.size(), o.jobs, [&](size_t i) {
        if (!make_image(o.work, c.images[images[i]], o.renderer))
            made = false;
    });
    if (!made)
        return false;

    // Every binary's fits in one pool, so that two builds meet the same load.
    const size_t nb = o.binaries.size(), nc = cases.size();
    results.assign(nb, std::vector<Result>(nc));
    for (size_t b = 0; b < nb; b++)
        if (!make_dir(o.work + "/fit" + std::to_string(b)))
            return false;
    parallel(nb * nc, o.jobs, [&](size_t i) {
        const size_t b = i % nb, k = i / nb;
        const Case &cs = c.cases[cases[k]];
        const Image &im = c.images[cs.image];
        const std::string dir = o.work + "/fit" + std::to_string(b) + "/" + cs.name;
        make_dir(dir);
        std::string mask = "none";
        if (cs.mask[1] > 0) {
            std::string t;
            for (int y = std::max(cs.mask[2], 1); y <= std::min(cs.mask[3], im.n); y++)
                for (int x = std::max(cs.mask[0], 1); x <= std::min(cs.mask[1], im.n); x++)
                    t += std::to_string(x) + " " + std::to_string(y) + "\n";
            spit(dir + "/mask.txt", t);
            mask = "mask.txt";
        }
        const std::string from = "../../" + image_dir(im) + "/";
        spit(dir + "/fit.param",
             param_text(from + "data.fits", from + "sigma.fits", im,
                        im.os > 0 ? "../../" + psf_file(im.os) : "none", mask, 0, cs.start));
        Result &r = results[b][k];
        r = read_result(dir, run_in(dir, o.binaries[b], "fit.param", "out.txt"));
        if (r.status == 0 && r.end == "converged")
            r.restart_chi2 = run_restart(dir, o.binaries[b]);
    });
    return true;
}

double image_snr(const std::string &work, const Image &im)
{
    std::vector<double> m;
    if (!read_fits(work + "/" + image_dir(im) + "/out.fits", im.n, m))
        return std::nan("");
    Component sky;
    for (const Component &comp : im.truth)
        if (comp.type == "sky")
            sky = comp;
    const double c = (im.n + 1) * 0.5;
    double s2 = 0;
    for (int y = 1; y <= im.n; y++)
        for (int x = 1; x <= im.n; x++) {
            const double v = m[static_cast<size_t>(y - 1) * im.n + x - 1];
            const double light = v - (sky.p[1] + sky.p[2] * (x - c) + sky.p[3] * (y - c));
            s2 += light * light * gain * gain / (gain * v + rdnoise * rdnoise);
        }
    return std::sqrt(s2);
}

} // namespace gauntlet
