// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <random>
#include <vector>

namespace tovix {

// A folder as a user gathers one, beside the accuracy corpus's harsh one:
// every source picture once (some saved as BMP or GIF), copies of only some
// of them, of the kinds people have (resized, re-saved at a low quality,
// thumbnails, slight crops, screenshots, byte copies, the same picture in
// another format), and a few look-alikes that are pictures of their own (a
// mirror image, a half-size centre crop, a greyscale version).
namespace EverydayCorpus {

struct File
{
    QString name;
    QString picture; // the source's, or its own for a look-alike
    QString kind;
};

// What one source becomes, named after its file; `taken` holds the names
// drawn so far. The original comes first.
std::vector<File> draw(const QString &sourcePath, const QString &picture, std::mt19937 &random,
                       QSet<QString> &taken);

// The file of a kind: the original's bytes from the working picture, every
// other kind made from the original as it decodes, as a user's tool would.
QByteArray originalBytes(const QImage &working, const QString &kind);
QByteArray render(const QImage &original, const QByteArray &originalBytes, const QString &kind);

} // namespace EverydayCorpus

} // namespace tovix
