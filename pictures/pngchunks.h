// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

namespace tovix {

// PNG's chunks as tests and benchmarks build them: length, type, data and
// the CRC over type and data.
namespace PngChunks {
QByteArray chunk(const char *type, const QByteArray &data);
// The file with its header chunk claiming width × height, its CRC made
// right, the pixel data left as it was.
QByteArray withSize(const QByteArray &png, quint32 width, quint32 height);
} // namespace PngChunks

} // namespace tovix
