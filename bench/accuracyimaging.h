// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tovix {

// The transforms the accuracy corpus applies, done the way common image tools
// do them, and independent of the engine's own stretch.
namespace AccuracyImaging {

// Resizes with a Lanczos-3 filter widened to the reduction, as image editors
// and command-line converters resize photos by default.
QImage resizeLanczos(const QImage &image, QSize size);

// Multiplies every channel by factor, clamped at 255.
QImage brighten(const QImage &image, double factor);

// The central part of the picture, fraction of each side.
QImage centralCrop(const QImage &image, double fraction);

// JPEG at the given quality, and 24-bit BMP, through Qt's writers.
QByteArray encodeJpeg(const QImage &image, int quality);
QByteArray encodeBmp(const QImage &image);

// A GIF as converters make one from a photo: a 256-colour palette by median
// cut, Floyd–Steinberg dithering, LZW compression.
QByteArray encodeGif(const QImage &image);

} // namespace AccuracyImaging

} // namespace tovix
