// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filemover.h"
#include "scan/record/scanobserver.h"

#include <vector>

namespace tovix {

// One move on record, the one way a run and a swap alike move a file: the
// digest of its content taken into the plan when the mover's route may copy
// it, the plan told to the observers (the journal writes its intent before
// anything touches the disk), the move, and its outcome told. A dry run only
// plans where the file would go, with no digest.
namespace JournaledMove {

MoveOutcome carryOut(FileMover &mover, MovePlan &plan, const std::vector<ScanObserver *> &observers,
                     bool dryRun = false);

} // namespace JournaledMove

} // namespace tovix
