// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>

namespace tovix {

// The Lanczos window of three lobes, for the benchmarks' resampling: the
// corpus's shrunk copies and the stretch methods compared on them.
inline double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1;
    if (x >= 3)
        return 0;
    const double px = M_PI * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

} // namespace tovix
