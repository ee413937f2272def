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
// (the aspect ratio is not kept), with the stretch method in force (below):
// unless the benchmark chose another, each canvas pixel is the source pixel
// under its centre. Chosen by measurement (README, "Accuracy: what a scan
// moves"): at the default settings it wrongly moved the fewest pictures.
QImage stretchToCanvas(const QImage &picture, int side);

// The resampling methods the accuracy benchmark compares. Not a user setting:
// the program always runs with the default, Nearest, and only the benchmark
// switches it, process-wide, before a run.
enum class StretchMethod {
    Nearest,     // the source pixel under each canvas pixel's centre
    Bilinear,    // the four source pixels around the centre, no prefilter
    AreaAverage, // the average of the source area each canvas pixel covers, exact overlap
    QtSmooth,    // QImage::scaled with Qt::SmoothTransformation
    Tent,        // a triangle filter widened to the reduction, antialiased bilinear
    Lanczos3,    // a three-lobe Lanczos filter widened to the reduction
};
StretchMethod stretchMethod();
void setStretchMethod(StretchMethod method);

// The same stretch with a named method, whatever is in force.
QImage stretchToCanvas(const QImage &picture, int side, StretchMethod method);
