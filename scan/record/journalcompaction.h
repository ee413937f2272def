// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QtGlobal>

namespace tovix {

// Keeps the journal from growing without end: past kCompactAbove, the runs
// that can no longer be restored are left out of a new file, which is then
// renamed over the old one. A run is left out when it is not the newest, none
// of its lines is damaged or of a kind this version does not know, no other
// run has its id, and every one of its moves is restored, never moved (the
// move failed), or moved to a name in Tovix_Temp that no longer exists. Any
// move that may still have its file in Tovix_Temp (moved and there, cut short
// by a kill) keeps its run. The lines kept are copied byte for byte.
//
// Only while the folder is locked, so that no other writer appends meanwhile.
// A kill at any point leaves the old file or the new one whole under the
// journal's name; at worst a partial ".tovix-journal-<pid>-<n>.compacting"
// stays beside it in Tovix_Temp.
namespace JournalCompaction {

constexpr qint64 kCompactAbove = 16 * 1024 * 1024;

struct Result
{
    int error = 0; // 0, or the errno of the step that failed
    qint64 runsDropped = 0;
    bool replaced = false; // false: the journal is as it was
};

Result compact(FileSystem &fs, int holdingFd);

} // namespace JournalCompaction

} // namespace tovix
