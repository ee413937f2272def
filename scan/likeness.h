#pragma once

#include "comparesettings.h"

#include <QImage>

// Brightness of a colour with the BT.601 luma weights, rounded to single precision.
float brightness(QRgb colour);

// The likeness test: samples both canvases on a square grid and compares the
// brightness of each point within the tolerance. A pure function of its inputs;
// the grid size is taken from canvas1 alone.
bool ComparePics(const QImage &canvas1, const QImage &canvas2, const CompareSettings &settings);
