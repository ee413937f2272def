// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/movestage.h"

#include <QByteArray>
#include <QtGlobal>

namespace tovix {

// What a run tells its front end, as facts: each front end words them in
// its own language (the window's boxes, the command line's lines). Paths
// are the file system's bytes; only the front end turns them into text.
namespace ScanNews {

// The run was refused as a whole before anything moved.
struct Refusal
{
    enum Kind {
        FolderUnreadable, // the folder cannot be opened or listed
        FolderBusy,       // another run holds its lock
        HoldingFolder,    // its holding folder cannot be made or opened
    };
    Kind kind = FolderUnreadable;
    QByteArray folder;   // the run's folder, as the file calls took it
    int systemError = 0; // the errno; 0 when busy
};

// A file that did not decode, with the decoder's number.
struct LoadFailure
{
    QByteArray path; // as the file calls took it
    QByteArray name; // its name in the run's folder; outside a run, the path
    int number = 0;
};

// A move that failed; the file stays where it was.
struct MoveFailure
{
    QByteArray path;
    QByteArray name;
    MoveStage stage = MoveStage::Move;
    int systemError = 0;
};

// The end of every run that got past the folder test.
struct Summary
{
    qint64 files = 0;
    qint64 moved = 0;
    qint64 errors = 0;
    float elapsedSeconds = 0;
};

} // namespace ScanNews

} // namespace tovix
