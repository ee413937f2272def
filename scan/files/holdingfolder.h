// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

namespace tovix {

namespace HoldingFolder {

// Opens the folder's Tovix_Temp as a folder, never through a symbolic link
// put in its place (one must not send files elsewhere): the descriptor, or
// -1 with errno set. A link there is, like a plain file, no folder: ENOTDIR,
// as the texts call anything of that name that is not a folder.
int open(FileSystem &fs, int folderFd, int flags = 0);

} // namespace HoldingFolder

} // namespace tovix
