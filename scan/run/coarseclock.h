// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <time.h>

namespace tovix {

// A monotonic clock of a few milliseconds' resolution, much cheaper to read
// than the precise one: the walks and the window's event pump read it once
// per comparison.
inline qint64 coarseNowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace tovix
