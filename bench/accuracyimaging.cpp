// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/accuracyimaging.h"

#include "bench/lanczos.h"
#include "pictures/gifencoder.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace tovix {

namespace AccuracyImaging {

namespace {

// Resizes, brightens and crops pictures, and encodes them as JPEG, BMP or GIF bytes in memory.
// Pixel loops read scan lines as QRgb, so pictures go through rgb32() before their lines are cast.
// Resizing works out the weighted source pixels for each output column and row, then applies them
// in two passes. The GIF path runs in a fixed order: medianCut() picks the palette, dither() turns
// pixels into palette indices, and lzw() packs the indices through BitWriter. No state outlives a
// call.
struct Tap
{
    int index;
    double weight;
};

// For each of m output pixels, lists the source pixels out of n that feed it, with weights that
// add up to 1. Reducing 8 pixels to 4 gives scale 2 and support 6; output pixel 0 is centred at
// 1.0, so it looks at source pixels 0 to 7.
std::vector<std::vector<Tap>> lanczosTaps(int n, int m)
{
    const double scale = double(n) / m;
    // Shrinking stretches the filter so that it covers all the source pixels being merged; without
    // that, fine detail would alias. When enlarging, it stays at its natural width.
    const double widen = std::max(scale, 1.0);
    const double support = 3 * widen;
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        // Pixel centres lie at half positions, here and in the weight below; dropping either 0.5
        // would shift the picture.
        const double centre = (i + 0.5) * scale;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int last = std::min(n - 1, int(std::ceil(centre + support)));
        double total = 0;
        for (int j = first; j <= last; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / widen);
            if (w != 0) {
                taps[size_t(i)].push_back({j, w});
                total += w;
            }
        }
        // At the borders part of the filter falls outside the picture. Dividing by the sum of the
        // weights kept stops the edges from turning darker or lighter.
        for (Tap &tap : taps[size_t(i)])
            tap.weight /= total;
    }
    return taps;
}

// Gives the 32-bit layout the QRgb casts rely on. An image already in that format comes back
// sharing its pixels with the caller's.
QImage rgb32(const QImage &image)
{
    return image.format() == QImage::Format_RGB32 ? image
                                                  : image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

QImage resizeLanczos(const QImage &image, QSize size)
{
    const QImage source = rgb32(image);
    const int sw = source.width(), sh = source.height();
    const int dw = size.width(), dh = size.height();
    const auto columns = lanczosTaps(sw, dw);
    const auto rows = lanczosTaps(sh, dh);

    // Holds the picture after the horizontal pass: source height by target width, three doubles a
    // pixel. The values stay unrounded and unclamped, since the filter's negative weights can
    // overshoot and the vertical pass may still balance that out.
    std::vector<double> across(size_t(sh) * dw * 3);
    for (int y = 0; y < sh; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        double *out = &across[size_t(y) * dw * 3];
        for (int x = 0; x < dw; ++x) {
            double r = 0, g = 0, b = 0;
            for (const Tap &tap : columns[size_t(x)]) {
                r += qRed(line[tap.index]) * tap.weight;
                g += qGreen(line[tap.index]) * tap.weight;
                b += qBlue(line[tap.index]) * tap.weight;
            }
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
    QImage result(dw, dh, QImage::Format_RGB32);
    // Rounding and clamping happen once, after both passes: 262.3 becomes 255 and -4.2 becomes 0.
    const auto channel = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    for (int y = 0; y < dh; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < dw; ++x) {
            double sum[3] = {0, 0, 0};
            for (const Tap &tap : rows[size_t(y)]) {
                const double *in = &across[(size_t(tap.index) * dw + x) * 3];
                for (int c = 0; c < 3; ++c)
                    sum[c] += in[c] * tap.weight;
            }
            line[x] = qRgb(channel(sum[0]), channel(sum[1]), channel(sum[2]));
        }
    }
    return result;
}

// Works on its own copy, so the caller's image keeps its pixels. Only the top is clamped, so
// factor must not be negative: with 1.5, a channel of 200 gives 300 and is stored as 255.
QImage brighten(const QImage &image, double factor)
{
    QImage result = rgb32(image).copy();
    const auto channel = [factor](int v) { return std::min(255, int(std::lround(v * factor))); };
    for (int y = 0; y < result.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            line[x] =
                qRgb(channel(qRed(line[x])), channel(qGreen(line[x])), channel(qBlue(line[x])));
    }
    return result;
}

// Rounds the new sides first, then halves what is left over. An odd remainder puts the extra pixel
// on the right or bottom: a width of 10 at 0.5 keeps 5 pixels, starting at 2 and leaving 3 after
// them.
QImage centralCrop(const QImage &image, double fraction)
{
    const int w = int(std::lround(image.width() * fraction));
    const int h = int(std::lround(image.height() * fraction));
    return image.copy((image.width() - w) / 2, (image.height() - h) / 2, w, h);
}

namespace {

// A negative quality leaves the writer's own default in place.
QByteArray writeWith(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

} // namespace

QByteArray encodeJpeg(const QImage &image, int quality)
{
    return writeWith(rgb32(image), "jpeg", quality);
}

QByteArray encodeBmp(const QImage &image)
{
    return writeWith(image.convertToFormat(QImage::Format_RGB888), "bmp", -1);
}

namespace {

// A box of the median cut over the 15-bit colour histogram.
struct Box
{
    // Histogram bins with at least one pixel, as packed by binOf(). The other fields are derived
    // from them, so measure() has to run again whenever this list changes.
    std::vector<int> bins;
    qint64 population = 0;
    // 0 for red, 1 for green, 2 for blue, as component() counts them.
    int longestAxis = 0;
    // Spread along longestAxis in 5-bit steps, 0 to 31. 0 means a single bin, which can't be
    // split, and -1 an empty box.
    int range = 0;
};

// Keeps the top five bits of each channel. 200, 100, 50 become 25, 12, 6 and pack to 25990.
int binOf(int r, int g, int b)
{
    return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
}

// Undoes binOf() for one channel: axis 1 of 25990 is 12.
int component(int bin, int axis)
{
    return (bin >> (10 - 5 * axis)) & 31;
}

void measure(Box &box, const std::vector<qint64> &counts)
{
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    box.population = 0;
    for (int bin : box.bins) {
        box.population += counts[size_t(bin)];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], component(bin, a));
            hi[a] = std::max(hi[a], component(bin, a));
        }
    }
    // Starting below zero lets red win when all three spreads are 0. An empty box has spreads of
    // -31, so it keeps -1.
    box.range = -1;
    for (int a = 0; a < 3; ++a) {
        if (hi[a] - lo[a] > box.range) {
            box.range = hi[a] - lo[a];
            box.longestAxis = a;
        }
    }
}

// Starts with one box holding all occupied bins and splits until there are 256 boxes or none can
// be divided. A picture with few colours therefore gets a shorter palette, and an empty one a
// single black entry.
std::vector<QRgb> medianCut(const QImage &image)
{
    std::vector<qint64> counts(32768);
    // Full 8-bit sums, so that a palette entry is the true mean of its pixels and not the middle
    // of a coarse bin.
    std::vector<std::array<qint64, 3>> sums(32768, {0, 0, 0});
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int bin = binOf(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
            ++counts[size_t(bin)];
            sums[size_t(bin)][0] += qRed(line[x]);
            sums[size_t(bin)][1] += qGreen(line[x]);
            sums[size_t(bin)][2] += qBlue(line[x]);
        }
    }
    std::vector<Box> boxes(1, Box());
    for (int bin = 0; bin < 32768; ++bin)
        if (counts[size_t(bin)] > 0)
            boxes[0].bins.push_back(bin);
    measure(boxes[0], counts);

    while (boxes.size() < 256) {
        // Split the box that spans most colour, weighted by how many pixels it holds.
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
            return double(a.range) * std::sqrt(double(a.population)) <
                   double(b.range) * std::sqrt(double(b.population));
        });
        // Boxes made from pixels have a population above zero, so the best score is zero only when
        // no box has any spread left.
        if (widest->range <= 0)
            break;
        Box &box = *widest;
        const int axis = box.longestAxis;
        std::sort(box.bins.begin(), box.bins.end(),
                  [axis](int a, int b) { return component(a, axis) < component(b, axis); });
        // Walks along the axis until the next bin would pass half the pixels. Counts 2, 3, 4, 1
        // have a half of 5, so the first two bins stay below the cut.
        qint64 half = 0;
        size_t cut = 0;
        while (cut + 1 < box.bins.size() &&
               half + counts[size_t(box.bins[cut])] <= box.population / 2)
            half += counts[size_t(box.bins[cut++])];
        // A heavy first bin stops the walk at once: counts 5, 1, 1, 1 leave cut at 0. Raising it
        // to 1, with the loop's own limit, leaves both halves at least one bin.
        cut = std::max<size_t>(cut, 1);
        Box upper;
        upper.bins.assign(box.bins.begin() + qsizetype(cut), box.bins.end());
        box.bins.resize(cut);
        // Both halves must be measured before the push_back below, which may move the vector's
        // storage and leave box dangling.
        measure(box, counts);
        measure(upper, counts);
        boxes.push_back(std::move(upper));
    }

    std::vector<QRgb> palette;
    for (const Box &box : boxes) {
        qint64 s[3] = {0, 0, 0};
        for (int bin : box.bins)
            for (int c = 0; c < 3; ++c)
                s[c] += sums[size_t(bin)][size_t(c)];
        // An empty picture has a population of 0, and this avoids dividing by it. Adding n / 2
        // rounds to nearest: a sum of 11 over 4 pixels gives 3.
        const qint64 n = std::max<qint64>(box.population, 1);
        palette.push_back(
            qRgb(int((s[0] + n / 2) / n), int((s[1] + n / 2) / n), int((s[2] + n / 2) / n)));
    }
    return palette;
}

// Floyd–Steinberg onto the palette; nearest colours looked up per 15-bit bin.
std::vector<uchar> dither(const QImage &image, const std::vector<QRgb> &palette)
{
    // Filled on demand, -1 meaning not looked up yet, so the palette is searched at most once per
    // bin.
    std::vector<int> nearest(32768, -1);
    const auto lookup = [&](int r, int g, int b) {
        int &slot = nearest[size_t(binOf(r, g, b))];
        if (slot < 0) {
            // Measures from the middle of the bin, so the answer doesn't depend on which of its
            // colours came first: 200 to 207 all count as 204.
            const int cr = (r & ~7) + 4, cg = (g & ~7) + 4, cb = (b & ~7) + 4;
            int best = 0;
            long bestDistance = LONG_MAX;
            for (size_t i = 0; i < palette.size(); ++i) {
                const long dr = qRed(palette[i]) - cr, dg = qGreen(palette[i]) - cg,
                           db = qBlue(palette[i]) - cb;
                const long d = dr * dr + dg * dg + db * db;
                if (d < bestDistance) {
                    bestDistance = d;
                    best = int(i);
                }
            }
            slot = best;
        }
        return slot;
    };

    const int w = image.width(), h = image.height();
    std::vector<uchar> indices(size_t(w) * h);
    // Errors carried into this row and the one below. Pixel x uses cell x + 1; the spare cell at
    // each end takes what spills past the borders, so no bounds checks are needed.
    std::vector<float> current(size_t(w + 2) * 3), next(size_t(w + 2) * 3);
    for (int y = 0; y < h; ++y) {
        // After the swap, next holds the errors of a row already finished; they must not be added
        // again.
        std::fill(next.begin(), next.end(), 0.0f);
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float v[3] = {float(qRed(line[x])) + current[size_t(x + 1) * 3],
                          float(qGreen(line[x])) + current[size_t(x + 1) * 3 + 1],
                          float(qBlue(line[x])) + current[size_t(x + 1) * 3 + 2]};
            int q[3];
            for (int c = 0; c < 3; ++c)
                q[c] = std::clamp(int(std::lround(v[c])), 0, 255);
            const int index = lookup(q[0], q[1], q[2]);
            // Fits a byte because medianCut() returns at most 256 colours.
            indices[size_t(y) * w + x] = uchar(index);
            const int p[3] = {qRed(palette[size_t(index)]), qGreen(palette[size_t(index)]),
                              qBlue(palette[size_t(index)])};
            for (int c = 0; c < 3; ++c) {
                // Taken from the unclamped value, so whatever the clamp cut off is passed on too.
                // An error of 16 is shared out as 7 right, 3 below left, 5 below and 1 below
                // right.
                const float e = v[c] - float(p[c]);
                current[size_t(x + 2) * 3 + c] += e * 7 / 16;
                next[size_t(x) * 3 + c] += e * 3 / 16;
                next[size_t(x + 1) * 3 + c] += e * 5 / 16;
                next[size_t(x + 2) * 3 + c] += e * 1 / 16;
            }
        }
        std::swap(current, next);
    }
    return indices;
}

// Packs codes of varying width into bytes, lowest bit first, as GIF expects. Fewer than 8 bits
// wait between calls, so a 12-bit code fits easily in the 32-bit store. Putting 256 and then 5,
// both 9 bits wide, writes bytes 0 and 11 and keeps 2 bits.
class BitWriter
{
public:
    void put(int code, int width)
    {
        m_bits |= quint32(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            m_out.append(char(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    // Flushes the last partial byte, its unused high bits zero. Call it once, after the last
    // put().
    QByteArray finish()
    {
        if (m_count > 0)
            m_out.append(char(m_bits & 0xFF));
        return m_out;
    }

private:
    QByteArray m_out;
    quint32 m_bits = 0;
    int m_count = 0;
};

// Grows strings of indices and writes the code of the longest one known. Four pixels of index 65
// give 256, 65, 258, 65, 257: clear, one pixel, the new pair, one pixel, end.
QByteArray lzw(const std::vector<uchar> &indices)
{
    const int clear = 256, end = 257;
    BitWriter out;
    std::unordered_map<quint32, int> table;
    int next = 258, width = 9;
    out.put(clear, width);
    int prefix = indices.empty() ? 0 : indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        // Packs a string's code and the byte that follows it; codes stay below 4096, so keys can't
        // collide.
        const quint32 key = quint32(prefix) << 8 | indices[i];
        const auto found = table.find(key);
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        out.put(prefix, width);
        if (next < 4096) {
            table.emplace(key, next++);
            // The decoder learns each code one step later, so it widens one code later.
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            // Codes can't exceed 12 bits, so a full table is dropped and both sides start afresh.
            // The clear code still goes out at the old width.
            out.put(clear, width);
            table.clear();
            next = 258;
            width = 9;
        }
        prefix = indices[i];
    }
    // The string still being matched hasn't been written yet; without this the last pixels would
    // be lost.
    out.put(prefix, width);
    out.put(end, width);
    return out.finish();
}

} // namespace

QByteArray encodeGif(const QImage &image)
{
    const QImage source = rgb32(image);
    const std::vector<QRgb> palette = medianCut(source);
    const std::vector<uchar> indices = dither(source, palette);
    return GifEncoder::container(source.size(), QList<QRgb>(palette.begin(), palette.end()),
                                 lzw(indices));
}

} // namespace AccuracyImaging

} // namespace tovix
