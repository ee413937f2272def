#pragma once

#include <QColor>
#include <QImage>

// The canvas background: the classic menu grey, fixed so that no verdict
// depends on the desktop theme.
inline QColor canvasBackground()
{
    return QColor(240, 240, 240);
}

// The picture as opaque RGB32, transparent pixels composed over the canvas background.
QImage flattenOntoBackground(const QImage &image);

// Stretches the whole picture onto a side × side canvas, each axis on its own
// (the aspect ratio is not kept). Each canvas pixel is the average of the source
// area it covers, weighted by exact overlap, so no source pixel is skipped and
// the result does not depend on the picture's resolution beyond its content.
QImage stretchToCanvas(const QImage &picture, int side);
