/*
 * File names are stored per point as indices into one shared table of distinct names. The array
 * constructor removes duplicate names; every edit builds a new object through with, which shares
 * the name table and gets a fresh index vector, so that earlier copies stay valid.
 */
#include "lightcurve/filenames.h"

#include <unordered_map>
#include <utility>

FileNames::FileNames(int n, const std::string &name)
    : names_(std::make_shared<const std::vector<std::string>>(1, name)), n_(n)
{
}

FileNames::FileNames(const orv::MArray<std::string, 1> &a) : n_(a.length(1))
{
    // With no points, names_ stays null.
    if (n_ == 0)
        return;
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<int> which(n_);
    std::unordered_map<std::string, int> known;
    const int first = a.firstIndex(1);
    for (int i = 0; i < n_; ++i) {
        const std::string &name = a(first + i);
        // Points of one file mostly come in runs: the name of the point
        // before needs no look-up.
        if (i > 0 && name == (*names)[which[i - 1]]) {
            which[i] = which[i - 1];
            continue;
        }
        // emplace inserts only an unseen name, and its place is the table's current size. For
        // example, "a", "b", "a" gives the table a, b and the places 0, 1, 0.
        const auto found = known.emplace(name, static_cast<int>(names->size()));
        if (found.second)
            names->push_back(name);
        which[i] = found.first->second;
    }
    names_ = std::move(names);
    // With a single distinct name, which_ stays null, and operator() then reads place 0 for every
    // point.
    if (names_->size() > 1)
        which_ = std::make_shared<const std::vector<int>>(std::move(which));
}

orv::MArray<std::string, 1> FileNames::array() const
{
    orv::MArray<std::string, 1> a(n_);
    for (int i = 1; i <= n_; ++i)
        a(i) = (*this)(i);
    return a;
}

FileNames FileNames::with(int n, std::vector<int> *places) const
{
    FileNames f;
    f.n_ = n;
    f.names_ = names_;
    if (places != nullptr)
        f.which_ = std::make_shared<const std::vector<int>>(std::move(*places));
    return f;
}

FileNames FileNames::kept(const std::vector<char> &keep) const
{
    int m = 0;
    for (int i = 1; i <= n_; ++i)
        m += keep[i - 1] != 0;
    // With no index vector, every point has the first name, so only the count changes.
    if (!which_)
        return with(m, nullptr);
    std::vector<int> places;
    places.reserve(m);
    for (int i = 1; i <= n_; ++i)
        if (keep[i - 1])
            places.push_back((*which_)[i - 1]);
    return with(m, &places);
}

FileNames FileNames::without(int i) const
{
    if (!which_)
        return with(n_ - 1, nullptr);
    std::vector<int> places(*which_);
    // For example, places 0, 1, 0 without point 2 become 0, 0.
    places.erase(places.begin() + (i - 1));
    return with(n_ - 1, &places);
}
