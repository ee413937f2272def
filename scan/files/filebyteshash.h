// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

namespace tovix {

// The hash of a file's bytes as a decode takes it (StableHash::of64 of all
// the bytes it read), read again from the disk: what an undo or a swap
// compares with the hash its run recorded, since a file rewritten in place
// with its modification time set back keeps its device, inode, length and
// time.
namespace FileBytesHash {

// No decode reads a longer file (DecodeLimits::MaxFileBytes), so no recorded
// hash is of one: a longer file cannot match and is not read.
constexpr qint64 kMaxBytes = (qint64(128) << 20) + (64 << 10);

struct Read
{
    bool ok = false; // a regular file, read whole and unchanged while it was read
    quint64 hash = 0;
    int systemError = 0; // errno of an open or read that failed
    struct stat st = {}; // the file as it was read
};

// The regular file `name` in the folder, opened without following a link or
// blocking.
Read ofFile(FileSystem &fs, int dirFd, const QByteArray &name);

} // namespace FileBytesHash

} // namespace tovix
