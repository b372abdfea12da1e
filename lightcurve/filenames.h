// The file names of the points of a light curve. Each distinct name is
// stored once and every point holds the number of its name, so that points
// that share a name share its storage: two million points of one file take
// one string, and folding, sorting or clipping them moves numbers, not
// strings. The names are never changed in place: an edit makes new names,
// so that copies may share them.
#ifndef LIGHTCURVE_FILENAMES_H
#define LIGHTCURVE_FILENAMES_H

#include <memory>
#include <string>
#include <vector>

#include "orv/MArray.h"

class FileNames {
public:
    // No points.
    FileNames() = default;
    // n points (0 or more) of one name.
    FileNames(int n, const std::string &name);
    // The names of the elements of a, in order.
    explicit FileNames(const orv::MArray<std::string, 1> &a);

    // The number of points.
    int length() const { return n_; }
    // The name of point i, 1..length().
    const std::string &operator()(int i) const { return (*names_)[which_ ? (*which_)[i - 1] : 0]; }
    // A new array of the names of the points, indexed from 1.
    orv::MArray<std::string, 1> array() const;

    // The names of points source(1), ..., source(n), in that order.
    template <class Source>
    FileNames gathered(int n, Source source) const
    {
        if (!which_)
            return with(n, nullptr);
        std::vector<int> places(n);
        for (int p = 1; p <= n; ++p)
            places[p - 1] = (*which_)[source(p) - 1];
        return with(n, &places);
    }
    // The names of the points i = 1..length() whose keep[i - 1] is set, in
    // order.
    FileNames kept(const std::vector<char> &keep) const;
    // The names without point i (1..length()): the later points move down
    // by one.
    FileNames without(int i) const;

private:
    // The distinct names (null without points) and, for each point, the
    // place of its name among them (null while all points share one name).
    std::shared_ptr<const std::vector<std::string>> names_;
    std::shared_ptr<const std::vector<int>> which_;
    int n_ = 0;

    // The names of n points whose places are given (null: all the first).
    FileNames with(int n, std::vector<int> *places) const;
};

#endif
