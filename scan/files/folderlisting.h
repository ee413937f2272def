// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/pictureformats.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace tovix {

// One regular file found directly in the target folder.
struct ListedFile
{
    QByteArray name; // the file system's own bytes, no folder part
    qint64 length = 0;
};

// Joins a folder and a bare name with "/", without doubling a separator that
// the folder already ends in (the root "/").
QByteArray joinPath(const QByteArray &folder, const QByteArray &name);

// The folder with one trailing "/" removed; the root "/" keeps it.
QByteArray trimTrailingSeparator(const QByteArray &folder);

// Lists the regular files directly in the folder whose names pass the
// image-type filter of the formats (the standard three unless told), in the
// platform's order. Directories, symbolic links, FIFOs, sockets and devices
// are left out without being opened. An unreadable folder lists nothing.
std::vector<ListedFile> listImageFiles(FileSystem &fs, const QByteArray &folder,
                                       const PictureFormats &formats = {});
// The same for a folder already open; the descriptor stays the caller's.
// `keepAlive`, when given, is called every few hundred names, so that a window
// listing 100,000 files keeps handling its events. `error`, when given, gets
// the errno of a folder that could not be read through, 0 otherwise.
// `leftOut`, when given, gets the count of regular files in picture formats
// the choice leaves out (PictureFormats::leavesOut).
std::vector<ListedFile> listImageFilesAt(FileSystem &fs, int folderFd,
                                         const std::function<void()> &keepAlive = {},
                                         int *error = nullptr, const PictureFormats &formats = {},
                                         qint64 *leftOut = nullptr);

} // namespace tovix
