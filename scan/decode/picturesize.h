// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/files/filesystem.h"

#include <QByteArray>
#include <QSize>

namespace tovix {

// A picture's size in pixels from its headers (PictureHeader), for showing
// beside its name: the file is read from its start only as far as its
// headers go, never past the decoder's file limit, and never through a link
// or anything but a regular file.
namespace PictureSize {

// Invalid when it is no JPEG, GIF, BMP, PNG, WebP or TIFF, or its headers
// cannot be read.
QSize read(FileSystem &fs, int dirFd, const QByteArray &name);
// As viewers show it (a JPEG's orientation tag turns it), for a plan to show
// and weigh, as far as Qt's reader finds it in the first megabyte; only of a
// regular file that is still `expected` (device, inode, length, modification
// time). Invalid otherwise.
QSize shown(FileSystem &fs, int dirFd, const QByteArray &name, const FileIdentity &expected);

} // namespace PictureSize

} // namespace tovix
