#include "psftools/domain.h"

#include <sstream>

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

} // namespace psf_domain
