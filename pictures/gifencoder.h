// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>

namespace tovix {

// Writes GIF files for tests and benchmarks: Qt reads GIF but cannot write it.
// The picture is reduced to 256 colours; the data is valid but uncompressed.
namespace GifEncoder {
QByteArray encode(const QImage &image);
// The file around one frame: header, a 256-entry colour table (shorter
// palettes are padded with black), the image descriptor and the LZW data of
// 8-bit codes cut into sub-blocks.
QByteArray container(QSize size, QList<QRgb> palette, const QByteArray &lzwData);
} // namespace GifEncoder

} // namespace tovix
