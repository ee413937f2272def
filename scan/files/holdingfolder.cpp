// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/holdingfolder.h"

#include "scan/files/diskname.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace HoldingFolder {

int open(FileSystem &fs, int folderFd, int flags)
{
    const int fd =
        fs.openAt(folderFd, DiskName::kHoldingFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | flags);
    // O_NOFOLLOW can refuse a symbolic link with ELOOP; mapping it leaves callers one errno to
    // test for anything that is not a folder.
    if (fd < 0 && errno == ELOOP)
        errno = ENOTDIR;
    return fd;
}

} // namespace HoldingFolder

} // namespace tovix
