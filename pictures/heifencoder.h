// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace tovix {

// Writes HEIC files for tests and benchmarks, through libheif and its x265
// encoder: neither Qt nor any reader of this program writes HEIF.
namespace HeifEncoder {
// One image, with its transparency (an alpha image of its own) when it has
// one. Empty when libheif has no HEVC encoder.
QByteArray encode(const QImage &image, int quality = 90);
// Several images in one file, the one at `primary` the file's primary image:
// what a burst or a collection holds.
QByteArray encode(const QList<QImage> &images, int primary, int quality = 90);
} // namespace HeifEncoder

} // namespace tovix
