// The images and starts of the gauntlet. Every image has a sky of 100 with
// the noise of a detector of gain 4 and read noise 5; with a PSF, a Moffat
// of FWHM 3 pixels sampled at E = 1 or 3. Every profile is fitted with every
// slot free but the diskiness (and a King's alpha), with a free sky plane.
#include "gauntlet.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace gauntlet {

namespace {

Component profile(const char *type, double x, double y, double bright, double size, double q,
                  double pa)
{
    Component c;
    c.type = type;
    c.p[1] = x, c.p[2] = y, c.p[3] = bright, c.p[4] = size, c.p[8] = q, c.p[9] = pa;
    for (int s : {1, 2, 3, 4, 8, 9})
        c.free[s] = 1;
    return c;
}

Component sersic(double x, double y, double mag, double re, double n, double q, double pa)
{
    Component c = profile("sersic", x, y, mag, re, q, pa);
    c.p[5] = n, c.free[5] = 1;
    return c;
}

Component moffat(double x, double y, double mag, double fwhm, double power, double q, double pa)
{
    Component c = profile("moffat", x, y, mag, fwhm, q, pa);
    c.p[5] = power, c.free[5] = 1;
    return c;
}

// A King profile of alpha 2, held.
Component king(double x, double y, double mu0, double rc, double rt, double q, double pa)
{
    Component c = profile("king", x, y, mu0, rc, q, pa);
    c.p[5] = rt, c.free[5] = 1;
    c.p[6] = 2;
    return c;
}

Component nuker(double x, double y, double mu, double rb, double alpha, double beta, double gamma,
                double q, double pa)
{
    Component c = profile("nuker", x, y, mu, rb, q, pa);
    c.p[5] = alpha, c.p[6] = beta, c.p[7] = gamma;
    c.free[5] = c.free[6] = c.free[7] = 1;
    return c;
}

Component star(double x, double y, double mag)
{
    Component c;
    c.type = "psf";
    c.p[1] = x, c.p[2] = y, c.p[3] = mag;
    c.free[1] = c.free[2] = c.free[3] = 1;
    return c;
}

Component sky(double level, double dx = 0, double dy = 0)
{
    Component c;
    c.type = "sky";
    c.p[1] = level, c.p[2] = dx, c.p[3] = dy;
    c.free[1] = c.free[2] = c.free[3] = 1;
    return c;
}

// A start near the truth: a third of a pixel off, 0.1 mag fainter, 5 %
// larger, the shape a little off; a sky 1 below its level, without slopes.
Component near(const Component &t)
{
    Component c = t;
    if (t.type == "sky") {
        c.p[1] = t.p[1] - 1, c.p[2] = c.p[3] = 0;
        return c;
    }
    c.p[1] += 0.3, c.p[2] -= 0.2, c.p[3] += 0.1;
    if (!has_size(t.type))
        return c;
    c.p[4] *= 1.05;
    if (t.type == "king")
        c.p[5] *= 1.05;
    if (t.type == "sersic" || t.type == "moffat")
        c.p[5] += 0.1;
    if (t.type == "nuker")
        c.p[5] += 0.1, c.p[6] += 0.1, c.p[7] += 0.05;
    c.p[8] = t.p[8] < 0.9 ? t.p[8] + 0.05 : t.p[8] - 0.05;
    c.p[9] += 5;
    return c;
}

std::vector<Component> near(const std::vector<Component> &truth)
{
    std::vector<Component> s;
    for (const Component &t : truth)
        s.push_back(near(t));
    return s;
}

void scale_size(Component &c, double f)
{
    c.p[4] *= f;
    if (c.type == "king")
        c.p[5] *= f;
}

std::string prefix(int os)
{
    return os == 0 ? "nopsf-" : os == 1 ? "e1-" : "e3-";
}

// The name's mark of a realisation of the noise other than the first.
std::string realisation(unsigned r)
{
    return r ? "." + std::to_string(r) : "";
}

std::string kind(int os)
{
    return os == 0 ? "no PSF" : os == 1 ? "E = 1" : "E = 3";
}

struct Builder {
    Catalogue c;
    std::map<std::string, int> by_name;

    int image(const std::string &name, int n, int os, std::vector<Component> truth, double zp = 26,
              unsigned seed = 0, int box = 40)
    {
        Image im;
        im.name = name, im.n = n, im.os = os, im.box = box, im.zp = zp, im.seed = seed;
        im.noise = name.substr(name.find('-') + 1);
        im.noise = im.noise.substr(0, im.noise.find('.'));
        im.truth = std::move(truth);
        c.images.push_back(im);
        return static_cast<int>(c.images.size()) - 1;
    }

    int add(Case cs, int ref)
    {
        const int k = static_cast<int>(c.cases.size());
        cs.ref = ref < 0 ? k : ref;
        by_name[cs.name] = k;
        c.cases.push_back(std::move(cs));
        return k;
    }

    Case make(int img, const std::string &name, const std::string &family, const std::string &kind,
              std::vector<Component> start)
    {
        Case cs;
        cs.name = name, cs.family = family, cs.kind = kind, cs.image = img;
        cs.start = std::move(start);
        return cs;
    }

    Case &at(const std::string &name) { return c.cases[by_name.at(name)]; }

    // The near-truth fit of an image and its starts away from the truth,
    // each of one target component (all components when targets is empty)
    // moved from the near start; labels name the targets in the cases.
    void starts(int img, const std::string &kind, std::vector<int> targets = {},
                std::vector<std::string> labels = {})
    {
        const Image &im = c.images[img];
        const std::vector<Component> base = near(im.truth);
        const int ref = add(make(img, im.name + "-near", "near the truth", kind, base), -1);
        if (targets.empty())
            for (size_t i = 0; i < im.truth.size(); i++)
                if (im.truth[i].type != "sky")
                    targets.push_back(static_cast<int>(i)), labels.push_back("");
        for (size_t t = 0; t < targets.size(); t++) {
            const int i = targets[t];
            const Component &truth = im.truth[i];
            const std::string stem = im.name + (labels[t].empty() ? "" : "-" + labels[t]) + "-";
            auto variant = [&](const std::string &tag, const std::string &family, auto change) {
                std::vector<Component> s = base;
                change(s[i]);
                return add(make(img, stem + tag, family, kind, s), ref);
            };
            for (double d : {2.0, -2.0})
                variant(d > 0 ? "pos+2" : "pos-2", "±2 px",
                        [&](Component &x) { x.p[1] = truth.p[1] + d, x.p[2] = truth.p[2] + d; });
            for (double d : {0.5, -0.5})
                variant(d > 0 ? "mag+0.5" : "mag-0.5", "±0.5 mag",
                        [&](Component &x) { x.p[3] = truth.p[3] + d; });
            if (has_size(truth.type))
                for (double f : {0.6, 1.6})
                    variant(f < 1 ? "size0.6" : "size1.6", "size ×0.6, ×1.6",
                            [&](Component &x) { x.p[4] = truth.p[4], scale_size(x, f); });
            for (int d : {2, 4, 6})
                variant("faint" + std::to_string(d), "2–6 mag too faint",
                        [&](Component &x) { x.p[3] = truth.p[3] + d; });
            for (int d : {3, 5})
                variant("bright" + std::to_string(d), "3–5 mag too bright",
                        [&](Component &x) { x.p[3] = truth.p[3] - d; });
            // 25 px off the light, towards the middle of the image.
            const double ox = truth.p[1] < im.n / 2.0 ? 18 : -18;
            const double oy = truth.p[2] < im.n / 2.0 ? 18 : -18;
            auto off = [&](Component &x) { x.p[1] = truth.p[1] + ox, x.p[2] = truth.p[2] + oy; };
            variant("off", "off the light", off);
            // The same in a masked 20 x 20 box, compared with the near start
            // of the same mask.
            const int bx = static_cast<int>(std::lround(truth.p[1] + ox)) - 10;
            const int by = static_cast<int>(std::lround(truth.p[2] + oy)) - 10;
            Case masked_near = make(img, stem + "masked-near", "near the truth", kind, base);
            Case masked = make(img, stem + "masked", "in a masked box", kind, base);
            off(masked.start[i]);
            for (Case *m : {&masked_near, &masked}) {
                m->mask[0] = bx, m->mask[1] = bx + 19, m->mask[2] = by, m->mask[3] = by + 19;
            }
            add(masked, add(masked_near, -1));
        }
    }

    // A component added, started on empty sky, to the near start of an
    // image, and compared with the near fit without it.
    int on_empty_sky(int img, const std::string &tag, const std::string &kind, Component extra)
    {
        const Image &im = c.images[img];
        std::vector<Component> s = near(im.truth);
        s.insert(s.end() - 1, extra); // before the sky
        return add(make(img, im.name + "-" + tag, "on empty sky", kind, s),
                   by_name.at(im.name + "-near"));
    }
};

} // namespace

Catalogue catalogue()
{
    Builder b;
    // One component of each type on the sky, with the PSF at E = 1, without
    // it, and a few at E = 3; the three of one type share their noise.
    const struct {
        const char *name;
        Component truth;
        bool with_e3;
    } singles[] = {
        {"sersic", sersic(32.4, 31.7, 16, 5, 2.5, 0.6, -40), true},
        {"expdisk", profile("expdisk", 31.6, 32.3, 16.5, 5, 0.5, 60), true},
        {"devauc", profile("devauc", 32.3, 32.6, 16.5, 4, 0.8, 10), true},
        {"gaussian", profile("gaussian", 31.8, 32.4, 17, 5, 0.7, -50), false},
        {"moffat", moffat(32.6, 31.9, 17, 3, 2.5, 0.8, 70), false},
        {"king", king(32.1, 32.2, 19, 3, 15, 0.75, 10), false},
        {"nuker", nuker(31.7, 32.3, 20, 4, 2, 3, 0.5, 0.8, -20), false},
        {"psf", star(32.3, 31.6, 17), true},
    };
    for (int os : {1, 0, 3})
        for (const auto &s : singles) {
            if ((os == 0 && s.truth.type == "psf") || (os == 3 && !s.with_e3))
                continue;
            for (unsigned r : {0, 1, 2})
                b.starts(b.image(prefix(os) + s.name + realisation(r), 64, os, {s.truth, sky(100)},
                                 26, r),
                         kind(os));
        }

    // A sky plane alone.
    b.starts(b.image("e1-sky", 48, 1, {sky(100, 0.03, -0.02)}), "E = 1");

    // A faint galaxy: S/N 12 (the matched filter's), at E = 1 and 3. This
    // realisation of the noise (58) is one in which the fit engine of
    // revision 20c43ce throws the galaxy away from a start 2 mag too faint.
    for (int os : {1, 3})
        for (unsigned r : {0, 1, 2})
            b.starts(b.image(prefix(os) + "sn12" + realisation(r), 80, os,
                             {sersic(40.3, 40.6, 18.73, 4, 1.5, 0.7, 30), sky(100)}, 26,
                             r ? r : 58),
                     kind(os));

    // Bulge and disk, galaxy and stars, two galaxies.
    for (int os : {1, 0, 3})
        for (unsigned r : {0, 1, 2})
            b.starts(b.image(prefix(os) + "bulgedisk" + realisation(r), 100, os,
                             {profile("devauc", 50.3, 49.6, 15, 3, 0.85, 35),
                              profile("expdisk", 50.3, 49.6, 16.5, 10, 0.5, 40), sky(100)},
                             26, r, 60),
                     "bulge + disk, " + kind(os), {0, 1}, {"bulge", "disk"});
    // A faint bulge in a disk (realisation 9: its bulge is thrown away from
    // a start 1.3 px, 0.2 mag and 10 % off).
    const int faint_bulge = b.image("e1-faintbulge", 100, 1,
                                    {profile("devauc", 50.3, 49.6, 17.5, 2, 0.85, 35),
                                     profile("expdisk", 50.3, 49.6, 16.5, 10, 0.5, 40), sky(100)},
                                    26, 9, 60);
    b.c.images[faint_bulge].noise = "bd";
    b.starts(faint_bulge, "bulge + disk, E = 1", {0, 1}, {"bulge", "disk"});
    {
        Case c = b.make(faint_bulge, "e1-faintbulge-bulge-offset", "±2 px", "bulge + disk, E = 1",
                        near(b.c.images[faint_bulge].truth));
        c.start[0] = b.c.images[faint_bulge].truth[0];
        c.start[0].p[1] -= 1, c.start[0].p[2] += 0.83, c.start[0].p[3] += 0.2,
            c.start[0].p[4] *= 1.1;
        b.add(c, b.by_name.at("e1-faintbulge-near"));
    }
    // The first realisation of the galaxy and stars is one in which a
    // Gaussian started on empty sky beside them is thrown away.
    for (unsigned r : {0, 1, 2}) {
        const int img = b.image("e1-galstars" + realisation(r), 80, 1,
                                {sersic(38.6, 41.3, 16.5, 6, 1.5, 0.6, 20), star(55.4, 52.7, 18.5),
                                 star(22.3, 57.6, 19), sky(100)},
                                26, r);
        b.c.images[img].noise = "gs";
        b.starts(img, "galaxy + stars", {0, 1}, {"galaxy", "star"});
        b.starts(b.image("e1-twogal" + realisation(r), 80, 1,
                         {sersic(32.4, 36.7, 16.5, 5, 2, 0.7, 30),
                          sersic(47.6, 43.1, 17.2, 4, 1, 0.5, -60), sky(100)},
                         26, r),
                 "two galaxies", {0, 1}, {"gal1", "gal2"});
    }
    const int galstars = b.c.cases[b.by_name.at("e1-galstars-near")].image;

    // Components started on empty sky: a Gaussian of magnitude 24 beside the
    // galaxy and the stars, and far from them; a point source and a disk.
    b.on_empty_sky(galstars, "gauss24", "galaxy + stars",
                   profile("gaussian", 62, 45, 24, 3, 1, 10));
    b.on_empty_sky(galstars, "gauss24-far", "galaxy + stars",
                   profile("gaussian", 60, 20, 24, 3, 1, 10));
    b.on_empty_sky(b.c.cases[b.by_name.at("e1-sersic-near")].image, "psf22", "E = 1",
                   star(52, 14, 22));
    b.on_empty_sky(b.c.cases[b.by_name.at("e1-bulgedisk-near")].image, "expdisk21",
                   "bulge + disk, E = 1", profile("expdisk", 85, 15, 21, 3, 0.8, 0));
    // A one-count Moffat (magnitude 25, the zeropoint) started beside a star
    // of S/N 25.
    const int star25 = b.image("e1-star25", 64, 1, {star(32.3, 31.6, 17.76), sky(100)}, 25, 12);
    b.c.images[star25].noise = "st";
    b.starts(star25, "E = 1");
    b.on_empty_sky(star25, "moffat1count", "E = 1", moffat(28.3, 34.6, 25, 4, 2.5, 1, 0));
    // A Sersic started on pure sky, in twenty realisations of the noise
    // (182 and 188 end the fit of revision 20c43ce with status 100).
    for (unsigned r = 180; r < 200; r++) {
        const int img = b.image("e1-pure" + std::to_string(r), 48, 1, {sky(100)}, 26, r);
        b.c.images[img].noise = "pure";
        b.add(b.make(img, b.c.images[img].name + "-near", "near the truth", "E = 1",
                     near(b.c.images[img].truth)),
              -1);
        b.on_empty_sky(img, "sersic", "E = 1", sersic(24.5, 24.5, 21, 3, 1, 0.8, 0));
    }

    // A Moffat started with a size of the wrong sign.
    {
        const int img = b.c.cases[b.by_name.at("e1-moffat-near")].image;
        Case c = b.make(img, "e1-moffat-fwhm-3", "size ×0.6, ×1.6", "E = 1",
                        near(b.c.images[img].truth));
        c.start[0].p[4] = -3;
        b.add(c, b.by_name.at("e1-moffat-near"));
    }

    // The eight faults of the fit engine of revision 20c43ce, each in one case
    // (two for the second).
    const struct {
        const char *name;
        int fault;
        const char *what;
    } faults[] = {
        {"e1-sn12-faint2", 1, "Sersic S/N 12 (n 1.5, R_e 4), started 2 mag too faint"},
        {"e1-sn12-faint4", 2, "the same, 4 mag too faint"},
        {"e3-sn12-faint4", 2, "the same, 4 mag too faint, at E = 3"},
        {"e1-sn12-masked", 3, "Sersic started 25 px from the galaxy, in a masked 20 x 20 box"},
        {"e1-faintbulge-bulge-offset", 4,
         "bulge + disk, bulge started 1.3 px, 0.2 mag and x 1.1 off"},
        {"e1-star25-moffat1count", 5, "a one-count Moffat (mag 25, free) beside a star of S/N 25"},
        {"e1-galstars-gauss24", 6,
         "a mag-24 Gaussian started on empty sky beside a galaxy and a star"},
        {"e1-pure182-sersic", 7, "a free Sersic started on pure sky"},
        {"e1-moffat-fwhm-3", 8, "a Moffat started with FWHM -3"},
    };
    for (const auto &i : faults) {
        b.at(i.name).fault = i.fault;
        b.at(i.name).what = i.what;
    }

    // The quick set that runs with the tests: small images that every type
    // of start reaches, three cases that the fit engine of revision 20c43ce
    // failed (a galaxy thrown away from a start 2 mag too faint and from a
    // masked box, status 100 on pure sky) and its bounded steps pass, and a
    // disk on empty sky whose light the noise under it makes cost chi^2
    // more than 1: held where it starts, it ends 2 above.
    for (const char *name :
         {"e1-sersic-pos+2", "e1-sersic-faint4", "e1-psf-bright3", "e1-moffat-mag-0.5",
          "e1-king-size0.6", "e1-sky-near", "e1-pure180-sersic", "nopsf-expdisk-size1.6",
          "nopsf-nuker-pos-2", "e3-psf-pos+2", "e1-twogal-gal2-pos+2", "e1-sn12-faint2",
          "e1-sersic-masked", "e1-pure182-sersic", "e1-bulgedisk-expdisk21"})
        b.at(name).quick = true;
    return b.c;
}

std::vector<int> select_cases(const Catalogue &c, const std::string &set)
{
    std::vector<char> in(c.cases.size(), 0);
    for (size_t k = 0; k < c.cases.size(); k++) {
        const Case &cs = c.cases[k];
        const bool wanted =
            set == "full" || (set == "quick" && cs.quick) || (set == "faults" && cs.fault > 0);
        if (wanted)
            in[k] = in[cs.ref] = 1;
    }
    std::vector<int> out;
    for (size_t k = 0; k < in.size(); k++)
        if (in[k])
            out.push_back(static_cast<int>(k));
    return out;
}

} // namespace gauntlet
