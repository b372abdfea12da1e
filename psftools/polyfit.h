// A two-dimensional polynomial limited by total degree, and the error-weighted
// mean of a set of values. Arrays have index base 1.
#ifndef PSFTOOLS_POLYFIT_H
#define PSFTOOLS_POLYFIT_H

#include "orv/MArray.h"

// Weighted least-squares fit of sum c(t)·x^k·y^j over j + k <= n to the points
// (x, y, z) with errors w (weights 1/w²). The terms run over j = 0..n (power
// of y, outer) and k = 0..n-j (power of x, inner): for n = 2 they are 1, x,
// x², y, x·y, y². c becomes a new array 1..(n+1)(n+2)/2. Returns the status of
// gaussj (0, or -1 for a singular system). Domain: n from 0 to 300, with
// normal equations (8·m² bytes, m = (n+1)(n+2)/2: 16.5 GB at 300) that
// take at most half of this machine's memory; x, y
// and z finite; every error w one that can weigh its point (1/w² a finite
// number above 0: not 0, negative, NaN, infinite, or squared beyond a
// double); x, y, z and w holding the points 1..N (N the last index of x).
// Otherwise refused with one line on standard error ("error: poly2d_nomix:
// w(3) = 0 refused, must be ..."): c is then all 0 (empty for an order
// outside its domain) and the result -1.
int poly2d_nomix(const orv::MArray<double, 1> &x, const orv::MArray<double, 1> &y,
                 const orv::MArray<double, 1> &z, const orv::MArray<double, 1> &w, int n,
                 orv::MArray<double, 1> &c);

// Mean of y weighted by 1/e², its error sqrt(1/sum of weights) and the scatter
// sqrt(chi²/(k-1)) of the k values used (0 for k = 1). Values that are not
// finite, or whose error cannot weigh them (1/e² not a finite number above
// 0), are left out; errors of exactly 0 are counted on standard error.
// Returns 0, or -1 with three zeros when no value is left or y or e lacks
// one of the values 1..n, n the last index of y (with a message on standard
// error).
int fitconst(orv::MArray<double, 1> &y, orv::MArray<double, 1> &e, double &mean, double &mean_error,
             double &scatter);

#endif
