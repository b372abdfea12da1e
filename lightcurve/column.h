// Element access for the loops over every point of a light curve: the
// folds and the sorts.
#ifndef LIGHTCURVE_COLUMN_H
#define LIGHTCURVE_COLUMN_H

#include "orv/MArray.h"

// Element i (from 1) of a one-dimensional array, whatever its base and
// stride: a view that works on the array's own elements.
class Column {
public:
    explicit Column(const orv::MArray<double, 1> &a) : first_(a.dataFirst()), stride_(a.stride(1))
    {
    }
    double &operator[](orv::index_t i) const { return first_[(i - 1) * stride_]; }

private:
    double *first_;
    orv::index_t stride_;
};

#endif
