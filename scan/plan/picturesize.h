#pragma once

#include "scan/files/fileidentity.h"
#include "scan/files/filesystem.h"

#include <QByteArray>
#include <QSize>

// A picture's width and height as viewers show it (a JPEG's orientation tag
// turns it), from the file's first bytes, for a plan to show and weigh. The
// file is opened without following a link or blocking, and only a regular
// file that is still `expected` (device, inode, length, modification time)
// is read; invalid otherwise, or when Qt finds no picture in those bytes.
namespace PictureSize {

QSize ofFile(FileSystem &fs, int dirFd, const QByteArray &name, const FileIdentity &expected);

} // namespace PictureSize
