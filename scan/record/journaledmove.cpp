// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/journaledmove.h"

namespace tovix {

namespace JournaledMove {

// Brackets one file move with calls to the observers in list order, and hands back the mover's
// outcome unjudged.
MoveOutcome carryOut(FileMover &mover, MovePlan &plan, const std::vector<ScanObserver *> &observers,
                     bool dryRun)
{
    // Taken before moveStarting, so the plan the observers get already holds the digest.
    if (!dryRun)
        plan.digest = mover.digestBeforeMove(plan.name);
    for (ScanObserver *observer : observers)
        observer->moveStarting(plan);
    const MoveOutcome outcome = dryRun ? mover.plan(plan.name) : mover.move(plan.name);
    for (ScanObserver *observer : observers)
        observer->moveFinished(plan, outcome);
    return outcome;
}

} // namespace JournaledMove

} // namespace tovix
