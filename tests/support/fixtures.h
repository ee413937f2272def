// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QStringList>

namespace tovix {

// Pictures and folders for tests, made on the spot.
namespace Fixtures {

// A detailed picture, the same for the same seed: blocks of varied brightness
// and colour, so two seeds never pass the likeness test against each other.
QImage pattern(int seed, QSize size = QSize(64, 48));
QImage flat(QColor colour, QSize size = QSize(40, 30));

// Encoded file content. "gif" uses the small encoder below (Qt writes no GIF),
// "heic" libheif's.
QByteArray encode(const QImage &image, const char *format, int quality = 90);
QByteArray encodeGif(const QImage &image);
// The same picture with bytes added after its end, to reach an exact length.
QByteArray padTo(const QByteArray &content, qint64 length);

// Raw-byte paths, so names that are not UTF-8 work too.
bool writeFile(const QByteArray &path, const QByteArray &content);
QByteArray readFile(const QByteArray &path);
bool exists(const QByteArray &path);
// The file's bytes replaced in place by others of the same length, its
// modification time set back to what it was: only its change time tells.
bool rewriteKeepingTimes(const QByteArray &path, const QByteArray &content);
// Removes a folder and everything in it, names taken as bytes.
void removeTree(const QByteArray &folder);
// The names directly in a folder, sorted.
QList<QByteArray> namesIn(const QByteArray &folder);
// Each of those names with the start of its content's SHA-1: a folder's
// state to compare between runs.
QStringList contentsOf(const QByteArray &folder);

} // namespace Fixtures

// The real file system, but listing a folder gives the names in a chosen
// order: the listed ones first, in that order, then every other name sorted.
class OrderedFileSystem : public FileSystem
{
public:
    QList<QByteArray> order;
    int readDirectory(int dirFd, std::vector<QByteArray> &names,
                      const std::function<void()> &keepAlive = {}) override;
};

} // namespace tovix
