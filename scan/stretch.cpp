#include "stretch.h"

#include <QPainter>

#include <vector>

namespace {

// One source index and its share of a destination pixel, in units of 1/n.
struct Tap
{
    int index;
    qint64 weight;
};

// Exact overlap of destination cell i (of m) with each source cell (of n),
// both axes scaled by n * m so every boundary is an integer.
std::vector<std::vector<Tap>> areaTaps(int n, int m)
{
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const qint64 lo = qint64(i) * n;
        const qint64 hi = qint64(i + 1) * n;
        for (qint64 j = lo / m; j * m < hi && j < n; ++j) {
            const qint64 overlap = qMin(hi, (j + 1) * m) - qMax(lo, j * m);
            if (overlap > 0)
                taps[size_t(i)].push_back({int(j), overlap});
        }
    }
    return taps;
}

} // namespace

QImage flattenOntoBackground(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(canvasBackground());
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

QImage stretchToCanvas(const QImage &picture, int side)
{
    const QImage source = picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGB32);
    const int sw = source.width();
    const int sh = source.height();
    QImage canvas(side, side, QImage::Format_RGB32);
    if (sw <= 0 || sh <= 0 || side <= 0) {
        canvas.fill(canvasBackground());
        return canvas;
    }

    const auto columns = areaTaps(sw, side);
    const auto rows = areaTaps(sh, side);

    // Horizontal pass: every source row shrunk or grown to side columns, sums in units of 1/sw.
    std::vector<qint64> across(size_t(sh) * side * 3);
    for (int y = 0; y < sh; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        qint64 *out = &across[size_t(y) * side * 3];
        for (int x = 0; x < side; ++x) {
            qint64 r = 0, g = 0, b = 0;
            for (const Tap &tap : columns[size_t(x)]) {
                const QRgb px = line[tap.index];
                r += qRed(px) * tap.weight;
                g += qGreen(px) * tap.weight;
                b += qBlue(px) * tap.weight;
            }
            out[x * 3] = r;
            out[x * 3 + 1] = g;
            out[x * 3 + 2] = b;
        }
    }

    // Vertical pass, then one rounding division by the whole cell area sw * sh.
    const qint64 area = qint64(sw) * sh;
    for (int y = 0; y < side; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < side; ++x) {
            qint64 sum[3] = {0, 0, 0};
            for (const Tap &tap : rows[size_t(y)]) {
                const qint64 *in = &across[(size_t(tap.index) * side + x) * 3];
                sum[0] += in[0] * tap.weight;
                sum[1] += in[1] * tap.weight;
                sum[2] += in[2] * tap.weight;
            }
            line[x] = qRgb(int((sum[0] + area / 2) / area), int((sum[1] + area / 2) / area),
                           int((sum[2] + area / 2) / area));
        }
    }
    return canvas;
}
