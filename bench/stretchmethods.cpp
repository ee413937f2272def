// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/stretchmethods.h"

#include "bench/lanczos.h"
#include "scan/decode/stretch.h"

#include <QPainter>

#include <atomic>
#include <cmath>
#include <vector>

namespace tovix {

namespace {

// One source index and its share of a destination pixel.
template <typename Weight> struct WeightedTap
{
    int index;
    Weight weight;
};
// Exact shares in integer units of 1/n (area average), or normalised filter
// weights (double).
template <typename Weight> using TapTable = std::vector<std::vector<WeightedTap<Weight>>>;

// Exact overlap of destination cell i (of m) with each source cell (of n),
// both axes scaled by n * m so every boundary is an integer.
TapTable<qint64> areaTaps(int n, int m)
{
    TapTable<qint64> taps(static_cast<size_t>(m));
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

template <typename Kernel> TapTable<double> filterTaps(int n, int m, double radius, Kernel kernel)
{
    const double scale = double(n) / m;
    const double widen = qMax(scale, 1.0); // widen only when shrinking
    const double support = radius * widen;
    TapTable<double> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * scale;
        const int first = qMax(0, int(std::floor(centre - support)));
        const int last = qMin(n - 1, int(std::ceil(centre + support)));
        double total = 0;
        for (int j = first; j <= last; ++j) {
            const double w = kernel((j + 0.5 - centre) / widen);
            if (w != 0) {
                taps[size_t(i)].push_back({j, w});
                total += w;
            }
        }
        if (total == 0) // a tap between two source pixels: take the nearer one
            taps[size_t(i)].assign(1, {qBound(0, int(centre), n - 1), 1.0});
        else
            for (WeightedTap<double> &tap : taps[size_t(i)])
                tap.weight /= total;
    }
    return taps;
}

// Both axes in turn: every source row brought to side columns, then every
// column of that to side rows. `finish` turns a channel's weighted sum into
// its 0..255 value.
template <typename Weight, typename Finish>
QImage twoPass(const QImage &source, int side, const TapTable<Weight> &columns,
               const TapTable<Weight> &rows, Finish finish)
{
    const int sh = source.height();
    std::vector<Weight> across(size_t(sh) * side * 3);
    for (int y = 0; y < sh; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        Weight *out = &across[size_t(y) * side * 3];
        for (int x = 0; x < side; ++x) {
            Weight r = 0, g = 0, b = 0;
            for (const WeightedTap<Weight> &tap : columns[size_t(x)]) {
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
    QImage canvas(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < side; ++x) {
            Weight sum[3] = {0, 0, 0};
            for (const WeightedTap<Weight> &tap : rows[size_t(y)]) {
                const Weight *in = &across[(size_t(tap.index) * side + x) * 3];
                sum[0] += in[0] * tap.weight;
                sum[1] += in[1] * tap.weight;
                sum[2] += in[2] * tap.weight;
            }
            line[x] = qRgb(finish(sum[0]), finish(sum[1]), finish(sum[2]));
        }
    }
    return canvas;
}

QImage separable(const QImage &source, int side, const TapTable<double> &columns,
                 const TapTable<double> &rows)
{
    return twoPass(source, side, columns, rows,
                   [](double v) { return qBound(0, int(std::lround(v)), 255); });
}

// Sums are in units of 1 / (sw * sh): one rounding division by the cell area.
QImage areaAverage(const QImage &source, int side)
{
    const qint64 area = qint64(source.width()) * source.height();
    return twoPass(source, side, areaTaps(source.width(), side), areaTaps(source.height(), side),
                   [area](qint64 v) { return int((v + area / 2) / area); });
}

template <typename Kernel>
QImage filtered(const QImage &source, int side, double radius, Kernel kernel)
{
    return separable(source, side, filterTaps(source.width(), side, radius, kernel),
                     filterTaps(source.height(), side, radius, kernel));
}

// Plain bilinear: the taps of a triangle of radius 1 that is never widened.
TapTable<double> bilinearTaps(int n, int m)
{
    TapTable<double> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double at = qBound(0.0, (i + 0.5) * n / m - 0.5, double(n - 1));
        const int left = int(at);
        const double t = at - left;
        taps[size_t(i)].push_back({left, 1 - t});
        if (left + 1 < n)
            taps[size_t(i)].push_back({left + 1, t});
    }
    return taps;
}

double tent(double x)
{
    return qMax(0.0, 1 - std::abs(x));
}

} // namespace

QImage stretchWith(const QImage &picture, int side, StretchMethod method)
{
    // Nothing to draw: the engine's own blank canvas.
    if (picture.width() <= 0 || picture.height() <= 0 || side <= 0)
        return stretchToCanvas(picture, side);
    const QImage source = picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGB32);
    switch (method) {
    case StretchMethod::Nearest:
        return stretchToCanvas(source, side);
    case StretchMethod::Bilinear:
        return separable(source, side, bilinearTaps(source.width(), side),
                         bilinearTaps(source.height(), side));
    case StretchMethod::QtSmooth:
        return source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    case StretchMethod::Tent:
        return filtered(source, side, 1.0, tent);
    case StretchMethod::Lanczos3:
        return filtered(source, side, 3.0, lanczos3);
    case StretchMethod::AreaAverage:
        break;
    }
    return areaAverage(source, side);
}

} // namespace tovix
