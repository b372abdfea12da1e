#include "psftools/psf.h"

#include <cmath>
#include <iostream>

#include "psftools/domain.h"
#include "psftools/psf_index.h"

using orv::MArray;

namespace {

using psf_index::zeroSquare;

// An argument as a refusal names it.
struct named {
    const char *name;
    int value;
};

// Whether a psf of these sizes has room for its arrays, with a refusal
// printed when not: the half-size analyt·subgrid + subgrid/2 of the
// sub-grid arrays and the half-size boxlen of the star stamps must keep
// their indices within an int's range, and the sub-grid PSF and its
// errors, the binned pair and a star stamp with its errors (8, 8 and 4
// bytes a pixel each) must take at most half of this machine's memory.
// The refusal names `grid` for the sub-grid arrays and `stamp` for the
// stamps, whichever is too large or takes the most room.
bool sizesFit(const char *call, named grid, named stamp, int boxlen, int analyt, int subgrid)
{
    const long long slen = static_cast<long long>(analyt) * subgrid + subgrid / 2;
    using psf_domain::kWidestHalf;
    if (slen > kWidestHalf)
        return psf_domain::refuse(call, grid.name, grid.value,
                                  "small enough that analyt·subgrid fits the sub-grid arrays");
    if (!psf_domain::atMost(call, stamp.name, stamp.value, kWidestHalf))
        return false;
    const auto square = [](double half) { return (2 * half + 1) * (2 * half + 1); };
    const double gridBytes = 16 * square(slen) + 16 * square(analyt);
    const double stampBytes = 8 * square(boxlen);
    const named &most = stampBytes > gridBytes ? stamp : grid;
    return psf_domain::workSpace(call, most.name, most.value, "the psf's arrays",
                                 gridBytes + stampBytes);
}

// Whether these sizes make a PSF, with the refusal printed when not: a
// sub-grid needs a point per pixel, and negative half-sizes give arrays of
// negative length. Sub-grid arrays too large are named by the larger of
// analyt and subgrid.
bool makeable(int boxlen, int analyt, int subgrid, int interpolation)
{
    using psf_domain::atLeast;
    if (!(atLeast("psf", "boxlen", boxlen, 0) && atLeast("psf", "analyt", analyt, 0) &&
          atLeast("psf", "subgrid", subgrid, 1) &&
          atLeast("psf", "interpolation", interpolation, 0)))
        return false;
    const named grid = analyt >= subgrid ? named{"analyt", analyt} : named{"subgrid", subgrid};
    return sizesFit("psf", grid, {"boxlen", boxlen}, boxlen, analyt, subgrid);
}

// Whether scale(v) is finite for every value v of a, and not 0 where v is
// not: a scale that overflows or wipes out a sample would leave a PSF that
// bins to nothing.
template <class Scale>
bool scalable(const MArray<double, 2> &a, Scale scale)
{
    for (auto it = a.begin(); it != a.end(); ++it) {
        const double v = scale(*it);
        if (!std::isfinite(v) || (v == 0 && *it != 0))
            return false;
    }
    return true;
}

} // namespace

psf::psf() : _boxlen(0), _analyt(0), _subgrid(0), _subpixel(0), _interpolation(0), _slen(0) {}

psf::psf(int boxlen, int analyt, int subgrid, int interpolation) : psf()
{
    if (!makeable(boxlen, analyt, subgrid, interpolation))
        return;
    _boxlen = boxlen;
    _analyt = analyt;
    _subgrid = subgrid;
    _interpolation = interpolation;
    _slen = analyt * subgrid + subgrid / 2;
    _psf.makeReference(zeroSquare(_slen));
    _epsf.makeReference(zeroSquare(_slen));
    _binned_psf.makeReference(zeroSquare(analyt));
    _ebinned_psf.makeReference(zeroSquare(analyt));
}

psf::~psf() = default;

psf &psf::operator=(const psf &other)
{
    _boxlen = other._boxlen;
    _analyt = other._analyt;
    _subgrid = other._subgrid;
    _subpixel = other._subpixel;
    _interpolation = other._interpolation;
    _slen = other._slen;
    _psf.makeReference(other._psf);
    _epsf.makeReference(other._epsf);
    _binned_psf.makeReference(other._binned_psf);
    _ebinned_psf.makeReference(other._ebinned_psf);
    _all_binned_psf.makeReference(other._all_binned_psf);
    _all_ebinned_psf.makeReference(other._all_ebinned_psf);
    _all_e2binned_psf.makeReference(other._all_e2binned_psf);
    // Immutable tables for one _subgrid and _interpolation: shared as a copy
    // shares them.
    _divvy_tables = other._divvy_tables;
    return *this;
}

void psf::set_boxlen(int v)
{
    if (psf_domain::atLeast("set_boxlen", "v", v, 0) &&
        sizesFit("set_boxlen", {"v", v}, {"v", v}, v, _analyt, _subgrid))
        _boxlen = v;
}

void psf::set_analyt(int v)
{
    if (!psf_domain::atLeast("set_analyt", "v", v, 0) ||
        !sizesFit("set_analyt", {"v", v}, {"v", v}, _boxlen, v, _subgrid))
        return;
    _analyt = v;
    _slen = _analyt * _subgrid + _subgrid / 2;
}

void psf::set_subgrid(int v)
{
    if (!psf_domain::atLeast("set_subgrid", "v", v, 1) ||
        !sizesFit("set_subgrid", {"v", v}, {"v", v}, _boxlen, _analyt, v))
        return;
    _subgrid = v;
    _slen = _analyt * _subgrid + _subgrid / 2;
}

void psf::set_subpixel(int v)
{
    if (psf_domain::atLeast("set_subpixel", "v", v, 1))
        _subpixel = v;
}

void psf::set_interpolation(int v)
{
    if (psf_domain::atLeast("set_interpolation", "v", v, 0))
        _interpolation = v;
}

void psf::write_all_binned_psf(MArray<double, 4> &t)
{
    _all_binned_psf.makeReference(t);
}

void psf::write_all_ebinned_psf(MArray<double, 4> &t)
{
    _all_ebinned_psf.makeReference(t);
}

void psf::write_all_e2binned_psf(MArray<double, 4> &t)
{
    _all_e2binned_psf.makeReference(t);
}

void psf::print_norm_psf()
{
    std::cout << " psf-norm = " << orv::sum(_psf) << std::endl;
}

void psf::factor(double f)
{
    if (!psf_domain::positive("factor", "f", f))
        return;
    const auto times = [f](double v) { return v * f; };
    if (!scalable(_psf, times) || !scalable(_epsf, times)) {
        psf_domain::refuse("factor", "f", f,
                           "small and large enough to keep every sample and error finite and, "
                           "where not 0, not 0");
        return;
    }
    if (_psf.elementCount() > 0)
        _psf *= f;
    if (_epsf.elementCount() > 0)
        _epsf *= f;
}

void psf::normalize_psf()
{
    const double s = orv::sum(_psf);
    // Dividing by anything else would leave infinities, NaNs or negative
    // errors in both arrays.
    if (!psf_domain::positive("normalize_psf", "the sum of the psf", s))
        return;
    const auto over = [s](double v) { return v / s; };
    if (!scalable(_psf, over) || !scalable(_epsf, over)) {
        psf_domain::refuse("normalize_psf", "the sum of the psf", s,
                           "large enough to keep every sample and error finite and, "
                           "where not 0, not 0");
        return;
    }
    if (_psf.elementCount() > 0)
        _psf /= s;
    if (_epsf.elementCount() > 0)
        _epsf /= s;
}
