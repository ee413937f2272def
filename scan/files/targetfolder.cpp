// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/targetfolder.h"

#include "scan/files/folderlisting.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tovix {

// Opens the path once and, only when that fails, uses a stat of the same path to sort the failure
// into a state. NotFound is the starting state, so the early returns that set none mean just that.
TargetFolder TargetFolder::open(FileSystem &fs, const QByteArray &path)
{
    TargetFolder folder(fs);
    folder.m_path = trimTrailingSeparator(path);
    folder.m_trimmed = folder.m_path != path;
    if (path.isEmpty())
        return folder;
    // As given: "file/" names no folder at all, where "file" names a file.
    const char *const opened = path.constData();
    folder.m_fd.reset(fs.openAt(AT_FDCWD, opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.m_fd.isOpen()) {
        folder.m_state = Open;
        return folder;
    }
    // Kept because the stat below may overwrite errno. A folder without read permission fails the
    // open with EACCES but can still be stat'ed, and ends as Unreadable with that EACCES.
    const int openError = errno;
    if (openError == ENOENT)
        return folder;
    struct stat st;
    if (fs.statAt(AT_FDCWD, opened, &st, 0) != 0) {
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR) {
            folder.m_state = Unreachable;
            folder.m_systemError = err;
        }
        return folder;
    }
    if (!S_ISDIR(st.st_mode)) {
        folder.m_state = NotAFolder;
        return folder;
    }
    folder.m_state = Unreadable;
    folder.m_systemError = openError;
    return folder;
}

int TargetFolder::searchError() const
{
    // Looking up "." needs search permission on the folder, which an fstat of the descriptor would
    // not test.
    struct stat st;
    return m_fs->statAt(fd(), ".", &st, 0) == 0 ? 0 : errno;
}

} // namespace tovix
