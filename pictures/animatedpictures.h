// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace tovix {

// Animated PNG and WebP files for tests and benchmarks, which Qt's writers
// do not make; frames of one size, each shown for a tenth of a second.
namespace AnimatedPictures {
// An animated PNG: the first frame is the file's default image (its IDAT),
// the others follow as frame data chunks.
QByteArray png(const QList<QImage> &frames);
// An animated WebP, through libwebp's animation encoder, lossless.
QByteArray webp(const QList<QImage> &frames);
} // namespace AnimatedPictures

} // namespace tovix
