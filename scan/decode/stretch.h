// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>

namespace tovix {

// The canvas background: the classic menu grey, fixed so that no verdict
// depends on the desktop theme.
inline QColor canvasBackground()
{
    return QColor(240, 240, 240);
}

// The picture as opaque RGB32, transparent pixels composed over the canvas background.
QImage flattenOntoBackground(const QImage &image);

// Stretches the whole picture onto a side × side canvas, each axis on its own
// (the aspect ratio is not kept): each canvas pixel is the source pixel under
// its centre. Chosen by measurement (docs/benchmarks.md, "Accuracy: what a scan moves"):
// at the default settings it wrongly moved the fewest pictures.
QImage stretchToCanvas(const QImage &picture, int side);

// A stretch for a run's policy: the benchmark's methods compared against this one.
using StretchFunction = QImage (*)(const QImage &picture, int side);

} // namespace tovix
