// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"

#include <QByteArray>

#include <sys/stat.h>

#include <functional>

namespace tovix {

// Copies an open file into a folder without ever replacing anything there.
// The bytes go into a new file made exclusively under a hidden temporary
// name; it gets the source's permissions and times and is flushed, and only
// then is it named without replacing (NoReplace), after which the folder is
// flushed so that the name is on the disk too. Whatever fails, the temporary
// file is removed and nothing else in the folder has changed: a copy that is
// not complete never has a real name.
class SafeCopy
{
public:
    // Where it stopped; Done when the copy has its name.
    enum class Step {
        Done,
        Create,  // no temporary file could be made
        Copy,    // reading the source or writing the copy failed
        Changed, // the source was written to while it was copied
        Flush,   // the copy could not be flushed or closed
        Name,    // no name could be given; EEXIST when all were taken
    };
    // The name alone (EEXIST when taken), or the first free numbered one
    // (DiskName::numbered).
    enum class Naming { Exact, Numbered };
    // Whether a source written to while it is read is refused.
    enum class Source { AsItIs, MustStay };

    struct Result
    {
        Step step = Step::Done;
        int systemError = 0;
        QByteArray finalName;  // the name the copy got
        struct stat made = {}; // the copy, as it was flushed
    };

    // `temporaryName` gives a new hidden name each time it is called.
    SafeCopy(FileSystem &fs, std::function<QByteArray()> temporaryName);

    // Takes over `source`, closed once it is read; `st` is its fstat.
    Result copy(int source, const struct stat &st, int toDir, const QByteArray &name, Naming naming,
                Source check = Source::AsItIs);

    // Removes from the folder the copies a killed process left unfinished:
    // regular files named exactly as `maker`'s parts, nothing else. Only
    // under the folder's lock (FolderLock), so no live copy is taken.
    // Returns how many went.
    static int removeStaleParts(FileSystem &fs, int dirFd, DiskName::Maker maker);

private:
    int copyContent(int from, int to);
    int giveName(int dir, const QByteArray &temporary, const QByteArray &name, Naming naming,
                 QByteArray &finalName);

    FileSystem &m_fs;
    std::function<QByteArray()> m_temporaryName;
};

} // namespace tovix
