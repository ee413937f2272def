// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/likeness/comparesettings.h"

#include <QImage>

#include <vector>

namespace tovix {

// Brightness of a colour with the BT.601 luma weights, rounded to single precision.
float brightness(QRgb colour);

// The brightness of a canvas at the points of a square grid, column by column.
struct LumaGrid
{
    int step = 0;
    int side = 0; // positions per axis
    std::vector<float> values;
};
LumaGrid sampleGrid(const QImage &canvas, int step);
// How many points sampleGrid takes of a side × side canvas.
int gridSamples(int side, int step);

// The settings in force: the exact-match switch overrides the scroll bars.
struct EffectiveSettings
{
    int tolerance;
    int step;
    int threshold;
};
EffectiveSettings effectiveSettings(const CompareSettings &settings);

// The agreeing range of every point of a grid: [lower, upper] around its
// brightness. Fixed for one outer file and one tolerance, so it is worked out
// once and held against every inner file.
struct GridBounds
{
    int tolerance = -1;
    std::vector<float> lower;
    std::vector<float> upper;
};
GridBounds boundsFor(const LumaGrid &grid, int tolerance);
bool compareWithBounds(const GridBounds &bounds, const LumaGrid &grid2, int threshold);

// The likeness test on sampled grids of one step. It stops counting as soon as
// the verdict is settled, which gives the same verdict as the full count.
bool compareGrids(const LumaGrid &grid1, const LumaGrid &grid2, int tolerance, int threshold);

// The likeness test on two canvases: samples both on a square grid and
// compares the brightness of each point within the tolerance. A pure function
// of its inputs; the grid size is taken from canvas1 alone.
bool judgeCanvases(const QImage &canvas1, const QImage &canvas2, const CompareSettings &settings);

// How many of the points judgeCanvases samples agree, all of them counted.
struct Agreement
{
    qint64 agreed = -1; // -1: not counted
    qint64 samples = 0;
};
Agreement agreementOf(const QImage &canvas1, const QImage &canvas2,
                      const CompareSettings &settings);

} // namespace tovix
