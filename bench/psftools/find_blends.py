#!/usr/bin/python3
"""How star finding (psf::find through build/bin/find_stars) treats blends:
pairs of stars closer than two FWHM, beside photutils' DAOStarFinder.

Usage: bench/psftools/find_blends.py [--flux=LO,HI] [FIELDS] [path of find_stars]
       (defaults 1000,10000, 1 and build/bin/find_stars)

Each field: 1024 x 1024 pixels holding 58 pairs of Gaussian stars of FWHM
2.5 pixels (exact pixel integrals), the pairs at least 60 pixels apart on a
jittered grid, the two stars of a pair 2 to 4 pixels apart (uniform) in a
uniform direction, each of a flux log-uniform from LO to HI, on a
background of 0 with Gaussian noise of sigma 5 (the error image holds 5);
field k has the seed 20250700 + k, so every run makes the same fields.
find_stars searches with the README's recipe (a Gaussian PSF of FWHM 2.5
at 5 shifts, fit radius 3, significance 5, sub-grid sample error 1e-3 at a
sub-grid of 15, f = 1.5 % of the central pixel), with its largest chi of
3, of 10 and with none (+inf), and with f = 4.5 % and 15 % (sample errors
3e-3 and 1e-2) at a largest chi of 3;
DAOStarFinder with FWHM 2.5 and a threshold of 5 sigma, where photutils is
installed (compare_find.py asks before it runs scripts/setup.sh --bench).

A detection recovers the nearest true star within 1.5 pixels that no nearer
detection took (compare_find.py's matching); the others are false. A pair
is found when both its stars are recovered, half found when one is. The
table gives, for each search, the pairs found of those there are by the
stars' separation, the pairs half found and none found, the false
detections and of them those within 4 pixels of a star (a blend's dip split
into more minima than it has stars).
"""
import importlib.util
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("compare_find",
                                              os.path.join(here, "compare_find.py"))
cf = importlib.util.module_from_spec(found)
found.loader.exec_module(cf)  # asks before installing what is missing

import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402

SIDE = 1024
PAIRS = 58
FWHM = 2.5
SIGMA = 5.0
SEPARATION_EDGES = [2, 2.5, 3, 3.5, 4]
# find_stars' sample error and largest chi, and the name of the search.
SETTINGS = [
    ("0.001", "3", "find, recipe (f 1.5 %, chi 3)"),
    ("0.001", "10", "find, f 1.5 %, chi 10"),
    ("0.001", "inf", "find, f 1.5 %, no chi limit"),
    ("0.003", "3", "find, f 4.5 %, chi 3"),
    ("0.01", "3", "find, f 15 %, chi 3"),
]
# A false detection this close to a true star belongs to a blend's dip.
NEAR = 4.0


def make_field(folder, seed, lo, hi):
    """field.fits and e.field.fits in the folder; returns the true positions
    (from 1), star 2k and 2k + 1 a pair, and the pairs' separations."""
    rng = np.random.default_rng(seed)
    cells = [(i, j) for i in range(8) for j in range(8)]
    chosen = rng.choice(len(cells), PAIRS, replace=False)
    stars, separations = [], []
    for c in chosen:
        i, j = cells[c]
        cx = 64 + 128 * i + rng.uniform(-30, 30)
        cy = 64 + 128 * j + rng.uniform(-30, 30)
        d = rng.uniform(2, 4)
        a = rng.uniform(0, np.pi)
        dx, dy = 0.5 * d * np.cos(a), 0.5 * d * np.sin(a)
        stars += [(cx - dx, cy - dy), (cx + dx, cy + dy)]
        separations.append(d)
    stars = np.array(stars)
    flux = 10 ** rng.uniform(np.log10(lo), np.log10(hi), len(stars))
    image = np.zeros((SIDE, SIDE))
    for (sx, sy), f in zip(stars, flux):
        x0, x1 = int(sx) - 8, int(sx) + 8
        y0, y1 = int(sy) - 8, int(sy) + 8
        image[y0 - 1:y1, x0 - 1:x1] += f * cf.star_stamp(sx, sy, x0, x1, y0, y1, FWHM, None)
    image += rng.normal(0.0, SIGMA, image.shape)
    fits.PrimaryHDU(image.astype(np.float32)).writeto(f"{folder}/field.fits", overwrite=True)
    fits.PrimaryHDU(np.full(image.shape, SIGMA, np.float32)).writeto(
        f"{folder}/e.field.fits", overwrite=True)
    return stars, np.array(separations)


def false_near(found, truth):
    """The false detections (as cf.score matches) within NEAR pixels of a
    true star."""
    if len(found) == 0:
        return 0
    d = np.hypot(found[:, None, 0] - truth[None, :, 0], found[:, None, 1] - truth[None, :, 1])
    taken_found, taken_true = set(), set()
    for i, j in zip(*np.unravel_index(np.argsort(d, axis=None), d.shape)):
        if d[i, j] > cf.MATCH:
            break
        if i not in taken_found and j not in taken_true:
            taken_found.add(i)
            taken_true.add(j)
    return sum(1 for i in range(len(found)) if i not in taken_found and d[i].min() <= NEAR)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--flux=")]
    lo, hi = next((tuple(float(v) for v in a.split("=")[1].split(","))
                   for a in sys.argv[1:] if a.startswith("--flux=")), (1000, 10000))
    fields = int(args[0]) if args else 1
    ours = os.path.abspath(args[1] if len(args) > 1 else
                           os.path.join(cf.root, "build", "bin", "find_stars"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"no find_stars at {ours}: build first (scripts/build.sh build)")
    try:
        import photutils  # noqa: F401
        dao = True
    except ImportError:
        dao = False
    searches = {}
    for error, chi, name in SETTINGS:
        searches[name] = [ours, "field.fits", "e.field.fits", "out.txt", error, chi]
    if dao:
        searches["DAOStarFinder (photutils)"] = [
            "/usr/bin/python3", os.path.join(here, "daofind.py"), "field.fits", "out.txt",
            f"{FWHM:g}"]
    bins = list(zip(SEPARATION_EDGES[:-1], SEPARATION_EDGES[1:]))
    counts = {name: np.zeros((3, len(bins)), int) for name in searches}
    false = {name: 0 for name in searches}
    near = {name: 0 for name in searches}
    there = np.zeros(len(bins), int)
    for k in range(fields):
        with tempfile.TemporaryDirectory(prefix="find_blends.") as folder:
            truth, separations = make_field(folder, 20250700 + k, lo, hi)
            which = np.digitize(separations, SEPARATION_EDGES[1:-1])
            there += np.bincount(which, minlength=len(bins))
            for name, command in searches.items():
                cf.run(command, folder)
                found = cf.load(os.path.join(folder, "out.txt"))
                recovered, f = cf.score(found, truth)
                false[name] += f
                near[name] += false_near(found, truth)
                got = np.zeros(len(truth), bool)
                got[recovered] = True
                both = got[0::2].astype(int) + got[1::2].astype(int)
                for p, b in enumerate(which):
                    counts[name][2 - both[p], b] += 1
    print(f"{fields} field{'s' if fields > 1 else ''} of {SIDE} x {SIDE} pixels, {PAIRS} pairs "
          f"each of Gaussian stars (FWHM {FWHM:g}, fluxes {lo:g} to {hi:g}, noise sigma {SIGMA:g})")
    print(f"  {'search':<30} " + " ".join(f"{f'{lo:g}-{hi:g} px':>9}" for lo, hi in bins) +
          f" {'found':>7} {'half':>5} {'none':>5} {'false':>6} {'near':>5}")
    for name in searches:
        c = counts[name]
        print(f"  {name:<30} " + " ".join(f"{f'{n}/{m}':>9}" for n, m in zip(c[0], there)) +
              f" {c[0].sum():>7d} {c[1].sum():>5d} {c[2].sum():>5d} {false[name]:>6d}"
              f" {near[name]:>5d}")


if __name__ == "__main__":
    main()
