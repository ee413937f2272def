#pragma once

#include <QByteArray>
#include <QImage>

// Writes GIF files for tests and benchmarks: Qt reads GIF but cannot write it.
// The picture is reduced to 256 colours; the data is valid but uncompressed.
namespace GifEncoder {
QByteArray encode(const QImage &image);
}
