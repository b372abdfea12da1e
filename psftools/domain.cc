/*
 * Formats refused values, and builds the two refusals that need more than one comparison.
 * workSpace reports the requested size in gigabytes when it is too large. mapHalfWidths checks
 * both half-widths against kWidestHalf before it sizes the maps, and names the wider one in its
 * refusal.
 */
#include "psftools/domain.h"

#include <cstdio>
#include <sstream>

#include "lightcurve/guards.h"

namespace psf_domain {

std::string text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string text(long long v)
{
    return std::to_string(v);
}

bool workSpace(const char *call, const std::string &argument, long long value,
               const std::string &what, double bytes, std::ostream &out)
{
    if (workSpaceWithin(bytes))
        return true;
    char size[32];
    std::snprintf(size, sizeof size, "%.3g GB", bytes / 1e9);
    return refuse(call, argument, value,
                  "small enough that the work space of " + what + " (" + size +
                      ") fits in half of this machine's memory",
                  out);
}

bool mapHalfWidths(const char *call, const char *xName, int nx, const char *yName, int ny, int maps,
                   double perCell)
{
    if (!atMost(call, xName, nx, kWidestHalf) || !atMost(call, yName, ny, kWidestHalf))
        return false;
    // The count is taken in double because at the largest half-width, 2^30 − 1, each side is 2^31
    // − 1 cells, and the product would overflow an int.
    const double cells = (2.0 * nx + 1) * (2.0 * ny + 1);
    const bool wider = nx >= ny;
    return workSpace(call, wider ? xName : yName, wider ? nx : ny,
                     "its maps of " + text(cells) + " cells", (8.0 * maps + perCell) * cells);
}

} // namespace psf_domain
