// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace tovix {

// Writes uncompressed TIFF files for tests and benchmarks, of several pages
// and with transparency, which Qt's writer does not make: little-endian,
// 8 bits a sample, one strip a page. Every directory comes before the pixel
// data, so a file cut short keeps its headers and loses pixels.
namespace TiffWriter {
QByteArray encode(const QList<QImage> &pages);
// The file with its first page's width and length entries rewritten, the
// pixel data left as it was.
QByteArray withSize(const QByteArray &tiff, quint32 width, quint32 height);
} // namespace TiffWriter

} // namespace tovix
