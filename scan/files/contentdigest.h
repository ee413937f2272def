// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QByteArray>

#include <sys/stat.h>

namespace tovix {

// The BLAKE2b-256 digest of a file's bytes, as 64 lowercase hex digits: what
// the journal keeps of a file the move may copy, since a copy is a new file
// that device and inode no longer tell from another of the same length and
// time. BLAKE2b: several times the speed of Qt's SHA-256 here, and as hard to
// forge.
namespace ContentDigest {

constexpr int kHexLength = 64;

// The regular file `name` in the folder, read without following a link,
// blocking or touching its access time where the owner runs this; `st` gets
// what the file was as it was read. Empty when it cannot be read whole.
QByteArray ofFile(FileSystem &fs, int dirFd, const QByteArray &name, struct stat *st = nullptr);
// Of the open file, from where it is to its end.
QByteArray ofOpenFile(FileSystem &fs, int fd);
bool isDigest(const QByteArray &text);

} // namespace ContentDigest

} // namespace tovix
