// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/moveoutcome.h"
#include "scan/files/openoutcome.h"
#include "scan/record/restorer.h"

#include <QByteArray>

namespace tovix {

// Keeps the other file of a pair instead: the moved file goes back under its
// name (the Restorer's put-back), then the file it was judged the same as
// moves into Tovix_Temp by the run's own journaled move (JournaledMove), on
// record in the journal as a run of its own, so the review shows it and a
// restore can undo it. The file to keep in Tovix_Temp must be the one the run
// judged the same, as the journal recorded it; when it is not, or the
// put-back leaves the moved file, nothing else is done.
namespace PairSwap {

struct Report
{
    // Busy when a run holds the folder; gone when the move is not on record
    // or the file to keep is not there; nothing was done.
    OpenOutcome opened;
    // The other file is not the one the run recorded: renamed over or
    // rewritten since. Nothing was moved, unless the put-back was done
    // already (a change between the check and the move).
    bool keptChanged = false;
    Restorer::Outcome putBack;
    bool attempted = false; // the other file's move was tried
    MoveOutcome move;       // that move
    int journalError = 0;
    qint64 journalRun = 0; // the swap's run in the journal
};

// keptName: the other file's name in the folder now.
Report swap(const QByteArray &folder, qint64 run, qint64 seq, const QByteArray &keptName,
            FileSystem &fs = FileSystem::real());

} // namespace PairSwap

} // namespace tovix
