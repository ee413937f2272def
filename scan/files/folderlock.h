// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/openoutcome.h"

namespace tovix {

// One run per folder at a time, among every Tovix on the machine: an advisory
// lock (flock) on the target folder, taken after the folder is opened and
// before its holding folder is touched, and held until the run ends. The lock
// is on a descriptor of its own for the folder, so it goes with this object
// whatever becomes of the run's descriptor, and with the process if it dies.
class FolderLock
{
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Locks the folder open at folderFd without waiting: ready, busy when
    // another run holds it, or the errno of a file system that cannot lock
    // (ENOLCK, EOPNOTSUPP and the like).
    OpenOutcome acquire(FileSystem &fs, int folderFd);
    void release();
    bool isHeld() const { return m_fd >= 0; }

private:
    FileSystem *m_fs = nullptr;
    int m_fd = -1;
};

} // namespace tovix
