// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace tovix {

// How much memory a run may give its samples. The budget is a quarter of the
// least of what the machine and the process may use:
//
// - the physical memory,
// - the memory limit of the process's cgroup and its ancestors (v2
//   memory.max, v1 memory.limit_in_bytes),
// - RLIMIT_AS less the address space already mapped and the stacks of the
//   run's worker threads,
// - RLIMIT_DATA less the data already mapped.
//
// A quarter leaves the rest to the decoders, the window, the file list and
// whatever else the machine runs. A run whose samples fit takes one pass over
// the files; beyond the budget it takes more passes (see VerdictPool).
namespace MemoryBudget {

// What is known of each limit, in bytes; -1 where there is none.
struct Limits
{
    qint64 physical = -1;
    qint64 cgroup = -1;
    qint64 addressSpaceLeft = -1;
    qint64 dataLeft = -1;
};

// Never less than this: a run needs room for a few files, whatever the limits.
constexpr qint64 kFloor = qint64(4) << 20;

// The limits of this machine and process now, for a run with that many workers.
Limits measured(int workerThreads);
// A quarter of the least known limit, at least kFloor; with none known, 1 GiB.
qint64 fromLimits(const Limits &limits);
qint64 derived(int workerThreads);

} // namespace MemoryBudget

} // namespace tovix
