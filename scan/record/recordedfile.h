// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/files/filesystem.h"
#include "scan/record/journalformat.h"

#include <QByteArray>

#include <sys/stat.h>

namespace tovix {

// Whether a file is still the one a run recorded: what a restore checks
// before it puts the file back and what the review says of it, one check for
// both. The identity the journal keeps (device, inode, length, modification
// time) cannot see a file rewritten in place with its time set back; the
// hash of the bytes the run read can. Given the change time recorded after
// the move, which no program can set back, the bytes are read again only
// when the file's is another: a review need not read every file it shows.
namespace RecordedFile {

struct Recorded
{
    FileIdentity identity; // as the journal keeps it, with no change time
    qint64 changedNs = 0;  // 0 when not recorded, or not to be trusted: the bytes are read
    quint64 bytesHash = 0; // 0 when not recorded: the identity is all there is
};

enum class Verdict {
    Same,
    Changed,    // another file, or this one written to
    Unreadable, // the identity is the one recorded, but its bytes could not be read
    Gone,       // no entry of that name: systemError says why
};

struct Check
{
    Verdict verdict = Verdict::Gone;
    int systemError = 0; // of Unreadable and Gone
    struct stat st = {}; // the entry as found, when there is one
};

// What the journal recorded of the file a move left in Tovix_Temp.
Recorded heldBy(const JournalFormat::Move &move);

// The entry `name` directly in that folder, never through a link.
Check check(FileSystem &fs, int dirFd, const QByteArray &name, const Recorded &recorded);

} // namespace RecordedFile

} // namespace tovix
