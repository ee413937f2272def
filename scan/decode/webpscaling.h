// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tovix {

// libwebp's scaled decode of a still WebP: its rows are reduced as they are
// decoded, so neither the whole picture in colour nor a reduction of it
// afterwards is ever made. Qt's WebP reader has no such option.
namespace WebpScaling {

// The size asked of libwebp for a picture stored at `stored`: its shorter
// side brought down to minSide, the other in proportion; `stored` itself
// when that side is already as short or minSide is 0.
QSize reducedSize(QSize stored, int minSide);

// The picture at that size, with its transparency; null when libwebp
// refuses the data.
QImage decode(const QByteArray &content, QSize size);

} // namespace WebpScaling

} // namespace tovix
