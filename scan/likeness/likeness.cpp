// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/likeness/likeness.h"

#include "scan/likeness/samplekernel.h"

namespace tovix {

// Judges two canvases by the brightness of points on a grid. sampleGrid() lists a canvas's values,
// boundsFor() widens the first list by the tolerance, and compareWithBounds() counts the second
// list's values that fall within, stopping once the verdict is fixed. agreementOf() gives the same
// bounds to SampleKernel for a count instead of a verdict. Points are paired by index alone, so
// both grids need the same step and order.
float brightness(QRgb colour)
{
    const int r = qRed(colour);
    const int g = qGreen(colour);
    const int b = qBlue(colour);
    return float(0.299 * r + 0.587 * g + 0.114 * b);
}

EffectiveSettings effectiveSettings(const CompareSettings &settings)
{
    // The three controls' own values are ignored here: brightness must be equal at a point for it
    // to agree, on a fixed step of 10.
    if (settings.exactMatch())
        return {0, 10, 100};
    return {settings.tolerance, qMax(settings.step, 1), settings.threshold};
}

LumaGrid sampleGrid(const QImage &canvas, int step)
{
    LumaGrid grid;
    grid.step = qMax(step, 1);
    const int w = canvas.width() - 1;
    const int h = canvas.height() - 1;
    // An empty canvas gives no values, and compareWithBounds() answers false for no samples.
    if (w < 0 || h < 0)
        return grid;
    // The loop reads pixels as 32-bit QRgb, so any other layout must be converted first. Alpha
    // plays no part in the brightness.
    const QImage rgb =
        canvas.format() == QImage::Format_RGB32 || canvas.format() == QImage::Format_ARGB32
            ? canvas
            : canvas.convertToFormat(QImage::Format_RGB32);
    // Columns from 0 to w: a width of 100 with step 30 samples 0, 30, 60 and 90, and 99 / 30 + 1 =
    // 4.
    grid.side = w / grid.step + 1;
    grid.values.reserve(size_t(grid.side) * size_t(h / grid.step + 1));
    // Column by column, so a value's index is its column times the number of rows, plus its row.
    for (int x = 0; x <= w; x += grid.step)
        for (int y = 0; y <= h; y += grid.step)
            grid.values.push_back(
                brightness(reinterpret_cast<const QRgb *>(rgb.constScanLine(y))[x]));
    return grid;
}

int gridSamples(int side, int step)
{
    // The count sampleGrid() reaches on a square canvas: side 100 and step 10 give 99 / 10 + 1 =
    // 10 positions, so 100 samples.
    const int positions = side > 0 ? (side - 1) / qMax(step, 1) + 1 : 0;
    return positions * positions;
}

GridBounds boundsFor(const LumaGrid &grid, int tolerance)
{
    GridBounds bounds;
    bounds.tolerance = tolerance;
    bounds.lower.resize(grid.values.size());
    bounds.upper.resize(grid.values.size());
    const float tol = float(tolerance);
    for (size_t i = 0; i < grid.values.size(); ++i) {
        // Each bound is formed in double precision, then rounded to single.
        bounds.lower[i] = float(double(grid.values[i]) - double(tol));
        bounds.upper[i] = float(double(grid.values[i]) + double(tol));
    }
    return bounds;
}

bool compareWithBounds(const GridBounds &bounds, const LumaGrid &grid2, int threshold)
{
    // Lists of different lengths are compared over the shorter one only.
    const size_t samples = qMin(bounds.lower.size(), grid2.values.size());
    if (samples == 0)
        return false;
    // "matches / samples * 100 + 1 > threshold" in its integer form:
    // 100 * matches > (threshold - 1) * samples.
    const qint64 bound = qint64(threshold - 1) * qint64(samples);
    // The smallest count that passes. Threshold 80 with 1024 samples gives 79 * 1024 = 80896, so
    // 808 + 1 = 809 matches are needed and 215 misses allowed. Threshold 100 needs 1014 of the
    // 1024.
    const qint64 needed = bound < 0 ? 0 : bound / 100 + 1;
    // Reached only by a threshold above 100: 101 would need one match more than there are samples.
    if (needed > qint64(samples))
        return false;
    const qint64 allowedMisses = qint64(samples) - needed;

    // Blocks of points without branches, which the compiler vectorises; after
    // each block, stop as soon as the verdict can no longer change.
    constexpr size_t kBlock = 16;
    const float *lower = bounds.lower.data();
    const float *upper = bounds.upper.data();
    const float *y2 = grid2.values.data();
    qint64 matches = 0;
    for (size_t at = 0; at < samples; at += kBlock) {
        const size_t end = qMin(at + kBlock, samples);
        int agreeing = 0;
        // Both ends of the range count as agreeing. A single & evaluates both comparisons, which
        // keeps the loop free of branches.
        for (size_t i = at; i < end; ++i)
            agreeing += int(lower[i] <= y2[i]) & int(y2[i] <= upper[i]);
        matches += agreeing;
        if (matches >= needed)
            return true;
        // Points seen less matches is the misses so far; past the allowance, the remaining points
        // cannot make up for them.
        if (qint64(end) - matches > allowedMisses)
            return false;
    }
    return matches >= needed;
}

bool compareGrids(const LumaGrid &grid1, const LumaGrid &grid2, int tolerance, int threshold)
{
    return compareWithBounds(boundsFor(grid1, tolerance), grid2, threshold);
}

namespace {

struct SampledPair
{
    LumaGrid grid1;
    LumaGrid grid2;
};

// Both canvases on canvas 1's grid: canvas 2 is addressed with canvas 1's
// extent; both are the same size.
SampledPair samplePair(const QImage &canvas1, const QImage &canvas2, int step)
{
    SampledPair pair;
    pair.grid2 = sampleGrid(canvas2, step);
    pair.grid1 = sampleGrid(canvas1, step);
    // Callers index both lists by grid 1's length. Extra points of canvas 2 are dropped and
    // missing ones count as black (0).
    pair.grid2.values.resize(pair.grid1.values.size(), 0.0f);
    return pair;
}

} // namespace

Agreement agreementOf(const QImage &canvas1, const QImage &canvas2, const CompareSettings &settings)
{
    const EffectiveSettings s = effectiveSettings(settings);
    const SampledPair pair = samplePair(canvas1, canvas2, s.step);
    const GridBounds bounds = boundsFor(pair.grid1, s.tolerance);
    Agreement agreement;
    agreement.samples = qint64(pair.grid1.values.size());
    // The count covers all the samples, with no early stop on a threshold, since the figure itself
    // is wanted.
    agreement.agreed = SampleKernel::countAgreeing(
        bounds.lower.data(), bounds.upper.data(), pair.grid2.values.data(), int(agreement.samples));
    return agreement;
}

bool judgeCanvases(const QImage &canvas1, const QImage &canvas2, const CompareSettings &settings)
{
    const EffectiveSettings s = effectiveSettings(settings);
    const SampledPair pair = samplePair(canvas1, canvas2, s.step);
    return compareGrids(pair.grid1, pair.grid2, s.tolerance, s.threshold);
}

} // namespace tovix
