// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/journalformat.h"

namespace tovix {

// A swap (PairSwap) is on record as a run of its own with one move: the file
// an earlier move was judged the same as, moved with that move's file, put
// back first, as its pair. Told by those marks, for the texts that say what
// a run was.
namespace SwapRun {

struct Swapped
{
    qint64 run = 0; // the earlier run; 0 when the run is no swap
    JournalFormat::Move move;
};

Swapped of(const JournalFormat::Content &journal, qint64 run);

} // namespace SwapRun

} // namespace tovix
