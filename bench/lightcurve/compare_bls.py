#!/usr/bin/python3
"""Times the box search of the light-curve toolbox beside astropy's
BoxLeastSquares on the same light curve and the same trial periods.

Usage: bench/lightcurve/compare_bls.py [--long | --fixed-cost] [path of bench_boxsearch]
       (default build/bin/bench_boxsearch)

Without --long: the light curve (10^4 points over 90 days: a box-shaped dip
of depth 0.5% and 0.12 days every 3.21 days, Gaussian noise of 0.2%) goes to
a text file that both read. The toolbox searches 10^4 frequencies evenly
spaced from 1/10 to 1/1 per day for boxes of 1% to 10% of the period in 200
phase bins; astropy searches the periods of the same frequencies with
durations from 0.01 to 0.5 days, once with its bins as fine as the toolbox's
finest (oversample 2: 0.005 days, the bin width of the toolbox at the
shortest period) and once with its default oversample of 10.

With --long: the same kind of light curve with 10^5 points (2000 and 10^4
trial frequencies) and 2*10^6 points (1000 trial frequencies), both over 400
days; the toolbox searches periods of 1.25 to 10 days for boxes of 1% to 10%
of the period in 500 phase bins, on one core and on all cores (the default:
every core, or OMP_NUM_THREADS), and astropy (one core) the same periods
with 4 durations spanning the same widths (0.0125 to 1 day, its durations
must stay below the shortest period), objective "snr", default oversample.
Then (alone with --fixed-cost) the cost of a search apart from its trial
frequencies, on the 2*10^6 points: 300 trial frequencies of the same periods for boxes of 0.5% to 6% in
200 bins beside astropy with 10 durations spanning those widths and
oversample 2; one trial frequency, and one fold of the points (at the
period of the dip), beside a fold in numpy of the same arrays (the phases as
the toolbox computes them, a stable argsort, and the time, flux, error and
file-name arrays put in that order; the names are "no file information",
as the toolbox's points have them).
Each program runs in a process of its own, whose peak memory (maximum
resident set, the reading of the light curve included, and for astropy and
numpy the Python interpreter) is printed beside its time.

Every time is the fastest of three runs: on a shared machine other processes
only ever add time.

astropy is a reference for this script only (Debian python3-astropy, hence
the Debian interpreter, installed by scripts/setup.sh --bench when missing);
the library does not use it.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

# A job of this script run by itself (astropy in a process of its own) finds
# the references installed already.
if sys.argv[1:2] not in (["--astropy-job"], ["--numpy-fold-job"]):
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                 "scripts", "setup.sh"), "--bench"], check=True)

import numpy as np  # noqa: E402

REPEATS = 3


def light_curve(points, days, seed=42):
    rng = np.random.default_rng(seed)
    t = np.sort(rng.uniform(0, days, points))
    x = np.remainder(t - 1.7 + 3.21 / 2, 3.21) - 3.21 / 2
    flux = np.where(np.abs(x) < 0.06, 0.995, 1.0) + rng.normal(0, 0.002, t.size)
    return t, flux, np.full(t.size, 0.002)


def trial_periods(frequencies, shortest, longest):
    # The frequencies as the search makes them: a step added in turn.
    step = (1 / shortest - 1 / longest) / (frequencies - 1)
    f = 1 / longest
    freq = []
    for _ in range(frequencies):
        freq.append(f)
        f += step
    return 1 / np.array(freq)


def run(command):
    """Runs command; returns its standard output and its peak memory in MB."""
    with tempfile.TemporaryFile(mode="w+") as out:
        child = subprocess.Popen(command, stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit("%s failed" % command[0])
        out.seek(0)
        return out.read(), usage.ru_maxrss / 1024


def toolbox(program, name, grid=None, threads=None, benchmark="BM_boxfitting"):
    command = [program, "--lightcurve=" + name, "--benchmark_format=json",
               "--benchmark_repetitions=%d" % REPEATS, "--benchmark_filter=^%s$" % benchmark]
    if grid:
        command.append("--grid=%d,%r,%r,%r,%r,%d" % grid)
    if threads:
        command.append("--threads=%d" % threads)
    out, peak = run(command)
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    seconds = min(b["real_time"] for b in runs) / 1000  # reported in ms
    return seconds, runs[0].get("best_period", 0.0), int(runs[0].get("threads", 1)), peak


def astropy_search(name, periods, durations, oversample, objective):
    from astropy.timeseries import BoxLeastSquares
    t, flux, error = np.loadtxt(name, unpack=True)
    model = BoxLeastSquares(t, flux, error)
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = model.power(periods, durations, oversample=oversample, objective=objective)
        best = min(best, time.perf_counter() - start)
    return best, float(result.period[np.argmax(result.power)])


def astropy(name, frequencies, shortest, longest, durations, oversample, objective):
    """astropy in a process of its own: its time, best period and peak memory."""
    job = json.dumps([name, frequencies, shortest, longest, list(durations), oversample,
                      objective])
    out, peak = run([sys.executable, os.path.abspath(__file__), "--astropy-job", job])
    seconds, period = json.loads(out)
    return seconds, period, peak


def astropy_job(job):
    name, frequencies, shortest, longest, durations, oversample, objective = json.loads(job)
    periods = trial_periods(frequencies, shortest, longest)
    print(json.dumps(astropy_search(name, periods, np.array(durations), oversample, objective)))


# The period at which bench_boxsearch's BM_fold folds: that of the dip.
FOLD_PERIOD = 3.21


def numpy_fold(name):
    """The numpy fold in a process of its own: its time and peak memory."""
    out, peak = run([sys.executable, os.path.abspath(__file__), "--numpy-fold-job", name])
    return float(out), peak


def numpy_fold_job(name):
    t, flux, error = np.loadtxt(name, unpack=True)
    names = np.full(t.size, "no file information")
    # The epoch of the toolbox's fold without one: the first point at phase 0.
    period, epoch = FOLD_PERIOD, t[0] + FOLD_PERIOD / 2
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        x = (t - epoch) / period
        x -= np.trunc(x)
        x[x < 0] += 1
        x += 0.5
        x[x >= 1] -= 1
        order = np.argsort(x, kind="stable")
        folded = x[order], t[order], flux[order], error[order], names[order]
        best = min(best, time.perf_counter() - start)
    del folded
    print(best)


def written(folder, points, days):
    name = os.path.join(folder, "lightcurve_%d.txt" % points)
    t, flux, error = light_curve(points, days)
    np.savetxt(name, np.column_stack([t, flux, error]), fmt="%.17g")
    return name


def short(program):
    # The trial grid of bench_boxsearch.cc's default.
    frequencies, shortest, longest = 10000, 1.0, 10.0
    with tempfile.TemporaryDirectory() as folder:
        name = written(folder, 10000, 90)
        ours, our_period, _, _ = toolbox(program, name)
        print("%-40s %8.3f s   best period %.5f" % ("toolbox boxfitting, 200 bins", ours,
                                                   our_period))
        for oversample in (2, 10):
            theirs, their_period, _ = astropy(name, frequencies, shortest, longest,
                                              np.geomspace(0.01, 0.5, 10), oversample,
                                              "likelihood")
            label = "astropy BoxLeastSquares, oversample %d" % oversample
            print("%-40s %8.3f s   best period %.5f   toolbox/astropy %.2f" %
                  (label, theirs, their_period, ours / theirs))


ROW = "%-40s %7.3f s %7s %9.3f s %7.2f %7s  %-26s %s"


def row(label, one, alls, theirs, periods, peaks):
    """A line of the --long table; alls is None where one core is all."""
    print(ROW % (label, one, "-" if alls is None else "%5.3f s" % alls, theirs, one / theirs,
                 "-" if alls is None else "%7.2f" % (alls / theirs), periods,
                 "%.0f, %.0f" % peaks))


def long_curves(program, fixed_only):
    shortest, longest, narrowest, widest, bins = 1.25, 10.0, 0.01, 0.1, 500
    durations = np.geomspace(narrowest * shortest, widest * longest, 4)
    print("%-40s %9s %7s %11s %7s %7s  %-26s %s" %
          ("light curve", "1 core", "all", "reference", "1/ref", "all/ref", "best periods",
           "peak MB (1 core, reference)"))
    with tempfile.TemporaryDirectory() as folder:
        cases = ((100000, 2000), (100000, 10000), (2000000, 1000))
        for points, frequencies in cases:
            name = written(folder, points, 400)
            if fixed_only:
                continue
            grid = (frequencies, shortest, longest, narrowest, widest, bins)
            one, p1, _, peak1 = toolbox(program, name, grid, 1)
            alls, pall, _, _ = toolbox(program, name, grid)
            theirs, pa, peak_a = astropy(name, frequencies, shortest, longest, durations, 10,
                                         "snr")
            row("%d points, %d frequencies" % (points, frequencies), one, alls, theirs,
                "%.5f %.5f %.5f" % (p1, pall, pa), (peak1, peak_a))

        # What a search costs apart from its trial frequencies, on the same
        # 2*10^6 points (the file written last).
        narrowest, widest, bins = 0.005, 0.06, 200
        durations = np.geomspace(narrowest * shortest, widest * longest, 10)
        grid = (300, shortest, longest, narrowest, widest, bins)
        one, p1, _, peak1 = toolbox(program, name, grid, 1)
        alls, pall, threads, _ = toolbox(program, name, grid)
        theirs, pa, peak_a = astropy(name, 300, shortest, longest, durations, 2, "likelihood")
        row("2000000 points, 300 frequencies, 0.5-6%", one, alls, theirs,
            "%.5f %.5f %.5f" % (p1, pall, pa), (peak1, peak_a))
        numpy_seconds, peak_n = numpy_fold(name)
        grid = (1, shortest, longest, narrowest, widest, bins)
        one, _, _, peak1 = toolbox(program, name, grid, 1)
        alls, _, _, _ = toolbox(program, name, grid)
        row("2000000 points, 1 frequency / numpy fold", one, alls, numpy_seconds, "",
            (peak1, peak_n))
        one, _, _, peak1 = toolbox(program, name, benchmark="BM_fold")
        row("2000000 points, fold / numpy fold", one, None, numpy_seconds, "", (peak1, peak_n))
        print("all cores: %d threads" % threads)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--astropy-job":
        astropy_job(sys.argv[2])
        return
    if len(sys.argv) > 2 and sys.argv[1] == "--numpy-fold-job":
        numpy_fold_job(sys.argv[2])
        return
    args = [a for a in sys.argv[1:] if a not in ("--long", "--fixed-cost")]
    program = args[0] if args else "build/bin/bench_boxsearch"
    if "--long" in sys.argv[1:] or "--fixed-cost" in sys.argv[1:]:
        long_curves(program, "--fixed-cost" in sys.argv[1:])
    else:
        short(program)


if __name__ == "__main__":
    main()
