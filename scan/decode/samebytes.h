// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QByteArray>

namespace tovix {

// Whether two regular files hold the same bytes. Neither is read past the
// decoder's file limit; a link, a FIFO or a failed read is "not the same".
bool sameBytes(FileSystem &fs, int dirFd1, const QByteArray &name1, int dirFd2,
               const QByteArray &name2);

} // namespace tovix
