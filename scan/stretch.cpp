/*
 * Resamples a picture of any size to a square canvas, ignoring its proportions, and flattens
 * transparency onto the canvas background. stretchToCanvas brings the picture to RGB32, answers an
 * empty one with plain background and hands the rest to the chosen method. Apart from nearest and
 * Qt's own scaling, the methods list weighted source indices for each destination column and row,
 * then run a horizontal pass into a buffer and a vertical pass out of it. The default method is
 * one process-wide atomic; the overload that takes a method does not consult it.
 */
#include "stretch.h"

#include <QPainter>

#include <atomic>
#include <cmath>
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

// Relaxed order is enough, since no other data is published along with this value.
std::atomic<StretchMethod> g_method{StretchMethod::Nearest};

// Declared ahead because stretchToCanvas calls it before its definition, in the reopened namespace
// below.
QImage areaAverage(const QImage &source, int side);

// Samples the source pixel under the centre of each destination pixel, in integers: (2y + 1) * sh
// / (2 * side). With sh = 10 and side = 4 that gives rows 1, 3, 6 and 8. The result stays below
// sh, so no clamp is needed, and the 64-bit sizes keep the products from overflowing.
QImage nearest(const QImage &source, int side)
{
    const qint64 sw = source.width();
    const qint64 sh = source.height();
    QImage canvas(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(
            source.constScanLine(int((2 * y + 1) * sh / (2 * side))));
        QRgb *out = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < side; ++x)
            out[x] = in[(2 * x + 1) * sw / (2 * side)];
    }
    return canvas;
}

// One filter weight per source index, normalised, for each destination index.
struct FilterTap
{
    int index;
    double weight;
};

// Evaluates the kernel at source pixel centres around each destination centre. When shrinking, the
// kernel is widened by the scale so that it still spans the source pixels in between. For n = 8, m
// = 4 and a tent of radius 1, cell 0 has its centre at 1 and support 2: pixels 0, 1 and 2 get
// 0.75, 0.75 and 0.25, each then divided by 1.75. That division also makes up for taps cut off at
// the picture's edges, which would otherwise darken.
template <typename Kernel>
std::vector<std::vector<FilterTap>> filterTaps(int n, int m, double radius, Kernel kernel)
{
    const double scale = double(n) / m;
    const double widen = qMax(scale, 1.0); // widen only when shrinking
    const double support = radius * widen;
    std::vector<std::vector<FilterTap>> taps(static_cast<size_t>(m));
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
            for (FilterTap &tap : taps[size_t(i)])
                tap.weight /= total;
    }
    return taps;
}

// Applies the column taps to every source row, then the row taps to those results. The tap indices
// must lie within the source's width and height.
QImage separable(const QImage &source, int side, const std::vector<std::vector<FilterTap>> &columns,
                 const std::vector<std::vector<FilterTap>> &rows)
{
    const int sh = source.height();
    // Kept as unrounded doubles, so rounding happens once, after the second pass.
    std::vector<double> across(size_t(sh) * side * 3);
    for (int y = 0; y < sh; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        double *out = &across[size_t(y) * side * 3];
        for (int x = 0; x < side; ++x) {
            double r = 0, g = 0, b = 0;
            for (const FilterTap &tap : columns[size_t(x)]) {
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
    // The clamp is needed because Lanczos has negative weights, which can push a sum below 0 or
    // above 255.
    const auto channel = [](double v) { return qBound(0, int(std::lround(v)), 255); };
    for (int y = 0; y < side; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < side; ++x) {
            double sum[3] = {0, 0, 0};
            for (const FilterTap &tap : rows[size_t(y)]) {
                const double *in = &across[(size_t(tap.index) * side + x) * 3];
                sum[0] += in[0] * tap.weight;
                sum[1] += in[1] * tap.weight;
                sum[2] += in[2] * tap.weight;
            }
            line[x] = qRgb(channel(sum[0]), channel(sum[1]), channel(sum[2]));
        }
    }
    return canvas;
}

template <typename Kernel>
QImage filtered(const QImage &source, int side, double radius, Kernel kernel)
{
    return separable(source, side, filterTaps(source.width(), side, radius, kernel),
                     filterTaps(source.height(), side, radius, kernel));
}

// Plain bilinear: the taps of a triangle of radius 1 that is never widened.
std::vector<std::vector<FilterTap>> bilinearTaps(int n, int m)
{
    std::vector<std::vector<FilterTap>> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        // The clamp repeats the edge pixel where a centre falls outside the outermost source
        // centres. At n - 1 the fraction is 0, so leaving out the missing right neighbour loses no
        // weight.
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

// The product sinc(x) * sinc(x / 3), cut to zero from 3 outwards.
double lanczos3(double x)
{
    x = std::abs(x);
    // Near zero the formula below tends to 0 / 0; its limit is 1.
    if (x < 1e-9)
        return 1;
    if (x >= 3)
        return 0;
    const double px = M_PI * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

} // namespace

StretchMethod stretchMethod()
{
    return g_method.load(std::memory_order_relaxed);
}

void setStretchMethod(StretchMethod method)
{
    g_method.store(method, std::memory_order_relaxed);
}

// Painting blends translucent pixels with the background, which a bare conversion to RGB32 would
// not do. Pictures without an alpha channel need only the conversion.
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
    return stretchToCanvas(picture, side, stretchMethod());
}

QImage stretchToCanvas(const QImage &picture, int side, StretchMethod method)
{
    // The resamplers read scan lines directly as QRgb, so the source must be in a 32-bit layout.
    const QImage source = picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGB32);
    // Keeps zero sizes away from the divisions and index ranges below. A negative side gives an
    // empty canvas.
    if (source.width() <= 0 || source.height() <= 0 || side <= 0) {
        QImage canvas(qMax(side, 0), qMax(side, 0), QImage::Format_RGB32);
        canvas.fill(canvasBackground());
        return canvas;
    }
    switch (method) {
    case StretchMethod::Nearest:
        return nearest(source, side);
    case StretchMethod::Bilinear:
        return separable(source, side, bilinearTaps(source.width(), side),
                         bilinearTaps(source.height(), side));
    case StretchMethod::QtSmooth:
        // Smooth scaling may return another format, so the result is brought back to RGB32.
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

namespace {

// Averages all source pixels a destination pixel covers, weighted by overlap. It works in integers
// throughout, so nothing is rounded before the final division.
QImage areaAverage(const QImage &source, int side)
{
    const int sw = source.width();
    const int sh = source.height();
    QImage canvas(side, side, QImage::Format_RGB32);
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
            // Weights sum to sw across and sh down, so dividing by area gives a true average
            // within 0 to 255 and needs no clamp. Adding half the area rounds to nearest: a 2 by 1
            // source with values 10 and 13 on side 1 sums to 23, and (23 + 1) / 2 gives 12.
            line[x] = qRgb(int((sum[0] + area / 2) / area), int((sum[1] + area / 2) / area),
                           int((sum[2] + area / 2) / area));
        }
    }
    return canvas;
}

} // namespace
