#include "likeness.h"

float brightness(QRgb colour)
{
    const int r = qRed(colour);
    const int g = qGreen(colour);
    const int b = qBlue(colour);
    return float(0.299 * r + 0.587 * g + 0.114 * b);
}

bool ComparePics(const QImage &canvas1, const QImage &canvas2, const CompareSettings &settings)
{
    int tolerance = settings.tolerance;
    int threshold = settings.threshold;
    int step = settings.step;
    if (settings.exactMatch()) {
        step = 10;
        tolerance = 0;
        threshold = 100;
    }
    step = qMax(step, 1);

    const int w = canvas1.width() - 1;
    const int h = canvas1.height() - 1;
    const float tol = float(tolerance);
    qint64 samples = 0;
    qint64 matches = 0;
    for (int x = 0; x <= w; x += step) {
        for (int y = 0; y <= h; y += step) {
            const float y1 = brightness(canvas1.pixel(x, y));
            const float y2 = brightness(canvas2.pixel(x, y));
            ++samples;
            // Each bound is formed in double precision, then rounded to single.
            const float lower = float(double(y1) - double(tol));
            const float upper = float(double(y1) + double(tol));
            if (lower <= y2 && y2 <= upper)
                ++matches;
        }
    }
    // Integer form of "matches / samples * 100 + 1 > threshold".
    return 100 * matches > qint64(threshold - 1) * samples;
}
