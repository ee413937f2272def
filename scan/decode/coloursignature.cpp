// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/coloursignature.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovix {

// Averages the colour of each cell in a kCells by kCells grid and keeps only its two chroma
// values, so brightness has no part in the result. A null canvas returns early, before known is
// set.
ColourSignature ColourSignature::of(const QImage &canvas)
{
    ColourSignature signature;
    if (canvas.isNull())
        return signature;
    // These two formats share the 32-bit layout that the shifts below expect, and any alpha is
    // ignored. Other formats are converted first.
    const QImage rgb =
        canvas.format() == QImage::Format_RGB32 || canvas.format() == QImage::Format_ARGB32
            ? canvas
            : canvas.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    // Whole sums of R, G and B per cell (Cb and Cr are linear in them),
    // each row's cells a run of columns of their own.
    std::array<quint64, 3 * kCells * kCells> sums{};
    std::array<int, kCells + 1> columnStart{};
    std::array<int, kCells> rows{}; // per band
    // Rounds up, which gives the same split as the rounding down used for rows. With 4 cells and
    // 10 columns, say, the starts are 0, 3, 5, 8 and 10, and 10 rows fall into bands of 3, 2, 3
    // and 2.
    for (int cell = 0; cell <= kCells; ++cell)
        columnStart[size_t(cell)] = (cell * w + kCells - 1) / kCells;
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        const int band = y * kCells / h;
        ++rows[size_t(band)];
        for (int cell = 0; cell < kCells; ++cell) {
            // 32 bits suffice for one row, as a pixel adds at most 255; the totals for a cell are
            // kept in 64.
            quint32 r = 0, g = 0, b = 0;
            for (int x = columnStart[size_t(cell)]; x < columnStart[size_t(cell) + 1]; ++x) {
                r += (line[x] >> 16) & 0xff;
                g += (line[x] >> 8) & 0xff;
                b += line[x] & 0xff;
            }
            quint64 *sum = sums.data() + 3 * (kCells * band + cell);
            sum[0] += r;
            sum[1] += g;
            sum[2] += b;
        }
    }
    const auto toByte = [](double value) {
        // Pure blue gives 0.5 * 255 = 127.5, which rounds to 128 and would not fit a signed byte,
        // so it is held at 127.
        return qint8(std::clamp(std::lround(value), -127L, 127L));
    };
    for (int cell = 0; cell < kCells * kCells; ++cell) {
        const int columns =
            columnStart[size_t(cell % kCells) + 1] - columnStart[size_t(cell % kCells)];
        // A canvas with fewer rows or columns than cells leaves some cells empty. Dividing by 1
        // then gives them zero chroma, the same as grey.
        const double n = std::max(rows[size_t(cell / kCells)] * columns, 1);
        const double r = double(sums[size_t(3 * cell)]) / n;
        const double g = double(sums[size_t(3 * cell + 1)]) / n;
        const double b = double(sums[size_t(3 * cell + 2)]) / n;
        // JPEG's Cb and Cr without the usual offset of 128. Each set of weights sums to zero, so
        // any grey gives 0 and 0, while pure red gives -43 and 127.
        signature.chroma[size_t(2 * cell)] = toByte(-0.168736 * r - 0.331264 * g + 0.5 * b);
        signature.chroma[size_t(2 * cell + 1)] = toByte(0.5 * r - 0.418688 * g - 0.081312 * b);
    }
    signature.known = true;
    return signature;
}

ColourSignature ColourSignature::fromBytes(const char *bytes)
{
    ColourSignature signature;
    // The caller must supply at least kBytes bytes, in the order that of() fills: Cb then Cr for
    // each cell, row by row.
    std::memcpy(signature.chroma.data(), bytes, kBytes);
    signature.known = true;
    return signature;
}

// The result is the largest difference of any one cell, not an average, so a change confined to
// one cell still counts in full. Cells of (10, -5) and (4, 3) differ by 6 + 8 = 14. The -1 for an
// unknown side is below every real difference, so callers must test for it before comparing with a
// limit.
int ColourSignature::difference(const ColourSignature &a, const ColourSignature &b)
{
    if (!a.known || !b.known)
        return -1;
    int largest = 0;
    for (size_t cell = 0; cell < size_t(kCells * kCells); ++cell)
        largest = std::max(largest, std::abs(a.chroma[2 * cell] - b.chroma[2 * cell]) +
                                        std::abs(a.chroma[2 * cell + 1] - b.chroma[2 * cell + 1]));
    return largest;
}

} // namespace tovix
