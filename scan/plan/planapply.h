// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/moveoutcome.h"
#include "scan/files/openoutcome.h"
#include "scan/plan/plan.h"
#include "scan/record/scanobserver.h"

#include <QList>

#include <vector>

namespace tovix {

// Makes the chosen moves of a plan, in the run's order, as a run makes its
// moves: the folder locked, each move one journaled move (JournaledMove)
// into Tovix_Temp, all of them one run on record in the journal. Before each
// move both files are read again: the file to move and the file it was
// judged the same as must still be the ones the plan recorded (device,
// inode, length, modification time and the hash of their bytes); a file
// renamed over, rewritten, or rewritten with its times set back is left.
// A kept file the apply has moved already is taken as the run takes it, by
// its name in Tovix_Temp.
namespace PlanApply {

enum class Result {
    Moved,       // or, checking only, would be
    Changed,     // the file to move is not the one the plan recorded
    KeptChanged, // the file it was judged the same as is not
    Missing,     // the file to move is no longer in the folder
    Unchecked,   // the plan has no hash of a file's bytes to check it by
    Unreadable,  // a file of the pair could not be read again: systemError
    Failed,      // the move failed: systemError, stage
};

struct Outcome
{
    int move = -1; // index into the plan's moves
    Result result = Result::Failed;
    QByteArray heldName; // in Tovix_Temp, when moved
    bool keptInHolding = false;
    QByteArray keptName; // the kept file's name in the folder or, when held, in Tovix_Temp
    int systemError = 0;
    MoveStage stage = MoveStage::Move;
};

struct Report
{
    // The folder could not be opened, locked (busy: a run holds it) or
    // given its Tovix_Temp; nothing was done.
    OpenOutcome opened;
    bool otherFolder = false; // the folder at the plan's path is another one
    QList<Outcome> outcomes;  // of the chosen moves, in the order they were made
    int journalError = 0;
    qint64 journalRun = 0; // the apply's run in the journal; 0 when none was written
    qint64 count(Result result) const;
};

// checkOnly: nothing is moved or recorded; each chosen move is checked and
// comes out Moved where it would be made. The observers are told as a run's.
Report apply(const Plan &plan, bool checkOnly = false,
             const std::vector<ScanObserver *> &observers = {},
             FileSystem &fs = FileSystem::real());

} // namespace PlanApply

} // namespace tovix
