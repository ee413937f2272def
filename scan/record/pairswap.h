#pragma once

#include "scan/files/filemover.h"
#include "scan/files/filesystem.h"
#include "scan/record/restorer.h"

#include <QByteArray>

// Keeps the other file of a pair instead: the moved file goes back under its
// name (the Restorer's put-back), then the file it was judged the same as
// moves into Tovix_Temp by the mover's safe move, on record in the journal
// as a run of its own, so the review shows it and a restore can undo it.
// When the put-back leaves the file, nothing else is done.
namespace PairSwap {

struct Report
{
    int openError = 0; // EWOULDBLOCK when a run holds the folder
    Restorer::Outcome putBack;
    bool attempted = false; // the other file's move was tried
    FileMover::Result move; // that move
    int journalError = 0;
    qint64 journalRun = 0; // the swap's run in the journal
};

// keptName: the other file's name in the folder now.
Report swap(const QByteArray &folder, qint64 run, qint64 seq, const QByteArray &keptName,
            FileSystem &fs = FileSystem::real());

} // namespace PairSwap
