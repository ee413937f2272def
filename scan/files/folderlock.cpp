// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tovix {

FolderLock::~FolderLock()
{
    release();
}

OpenOutcome FolderLock::acquire(FileSystem &fs, int folderFd)
{
    release();
    // "." opened through the run's descriptor is the same folder, whatever
    // its path now names, in an open file description of the lock's own.
    const int fd = fs.openAt(folderFd, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return OpenOutcome::failed(errno);
    if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        fs.close(fd);
        return err == EWOULDBLOCK ? OpenOutcome::busy() : OpenOutcome::failed(err);
    }
    m_fs = &fs;
    m_fd = fd;
    return {};
}

void FolderLock::release()
{
    if (m_fd < 0)
        return;
    // Closing the last descriptor of the description releases the lock.
    m_fs->close(m_fd);
    m_fd = -1;
}

} // namespace tovix
