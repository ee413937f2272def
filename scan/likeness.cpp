/*
 * Judges whether two canvases look alike by reducing each to brightness values at grid points and
 * counting the points that agree. ComparePics resolves the settings, samples both canvases with
 * the same step, gives the second grid the first one's length and hands both to compareGrids. No
 * state is kept between calls, and an empty first canvas yields false.
 */
#include "likeness.h"

float brightness(QRgb colour)
{
    const int r = qRed(colour);
    const int g = qGreen(colour);
    const int b = qBlue(colour);
    return float(0.299 * r + 0.587 * g + 0.114 * b);
}

EffectiveSettings effectiveSettings(const CompareSettings &settings)
{
    // Exact match still samples only every tenth pixel on each axis, with tolerance 0 and
    // threshold 100, whatever the other settings hold.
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
    if (w < 0 || h < 0)
        return grid;
    // The scan lines are read as QRgb below, so any format but these two 32-bit ones is converted
    // first.
    const QImage rgb = canvas.format() == QImage::Format_RGB32 || canvas.format() == QImage::Format_ARGB32
                           ? canvas
                           : canvas.convertToFormat(QImage::Format_RGB32);
    grid.side = w / grid.step + 1;
    grid.values.reserve(size_t(grid.side) * size_t(h / grid.step + 1));
    // Column by column: compareGrids pairs points by index alone, so both grids must be filled in
    // this order.
    for (int x = 0; x <= w; x += grid.step)
        for (int y = 0; y <= h; y += grid.step)
            grid.values.push_back(brightness(reinterpret_cast<const QRgb *>(rgb.constScanLine(y))[x]));
    return grid;
}

bool compareGrids(const LumaGrid &grid1, const LumaGrid &grid2, int tolerance, int threshold)
{
    const size_t samples = qMin(grid1.values.size(), grid2.values.size());
    if (samples == 0)
        return false;
    // "matches / samples * 100 + 1 > threshold" in its integer form:
    // 100 * matches > (threshold - 1) * samples.
    const qint64 bound = qint64(threshold - 1) * qint64(samples);
    // For 100 samples and threshold 80, bound is 7900 and needed is 80, since 79 matches only
    // equal the bound; 20 misses are then allowed.
    const qint64 needed = bound < 0 ? 0 : bound / 100 + 1;
    if (needed > qint64(samples))
        return false;
    const qint64 allowedMisses = qint64(samples) - needed;

    const float tol = float(tolerance);
    qint64 matches = 0;
    qint64 misses = 0;
    for (size_t i = 0; i < samples; ++i) {
        const float y1 = grid1.values[i];
        const float y2 = grid2.values[i];
        // Each bound is formed in double precision, then rounded to single.
        const float lower = float(double(y1) - double(tol));
        const float upper = float(double(y1) + double(tol));
        if (lower <= y2 && y2 <= upper) {
            if (++matches >= needed)
                return true;
        } else if (++misses > allowedMisses) {
            return false;
        }
    }
    return matches >= needed;
}

bool ComparePics(const QImage &canvas1, const QImage &canvas2, const CompareSettings &settings)
{
    const EffectiveSettings s = effectiveSettings(settings);
    LumaGrid grid2 = sampleGrid(canvas2, s.step);
    const LumaGrid grid1 = sampleGrid(canvas1, s.step);
    // Canvas 2 is addressed with canvas 1's extent; both are the same size.
    grid2.values.resize(grid1.values.size(), 0.0f);
    return compareGrids(grid1, grid2, s.tolerance, s.threshold);
}
