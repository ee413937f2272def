// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

namespace tovix {

// The resampling methods the accuracy benchmark compares; the program itself
// always stretches with the first, nearest (stretchToCanvas in scan/stretch.h).
enum class StretchMethod {
    Nearest,     // the source pixel under each canvas pixel's centre
    Bilinear,    // the four source pixels around the centre, no prefilter
    AreaAverage, // the average of the source area each canvas pixel covers, exact overlap
    QtSmooth,    // QImage::scaled with Qt::SmoothTransformation
    Tent,        // a triangle filter widened to the reduction, antialiased bilinear
    Lanczos3,    // a three-lobe Lanczos filter widened to the reduction
};

// Stretches the whole picture onto a side × side canvas with the named method.
QImage stretchWith(const QImage &picture, int side, StretchMethod method);

// The same as a plain function, for a run's policy (ScanPolicy::stretch).
template <StretchMethod method> QImage stretchAs(const QImage &picture, int side)
{
    return stretchWith(picture, side, method);
}

} // namespace tovix
