// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/coloursignature.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ColourSignature ColourSignature::of(const QImage &canvas)
{
    ColourSignature signature;
    if (canvas.isNull())
        return signature;
    const QImage rgb =
        canvas.format() == QImage::Format_RGB32 || canvas.format() == QImage::Format_ARGB32
            ? canvas
            : canvas.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    // Sums of R, G and B per cell: Cb and Cr are linear in them.
    std::array<double, 3 * kCells * kCells> sums{};
    std::array<int, kCells * kCells> counts{};
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        const int row = y * kCells / h * kCells;
        for (int x = 0; x < w; ++x) {
            const int cell = row + x * kCells / w;
            sums[size_t(3 * cell)] += qRed(line[x]);
            sums[size_t(3 * cell + 1)] += qGreen(line[x]);
            sums[size_t(3 * cell + 2)] += qBlue(line[x]);
            ++counts[size_t(cell)];
        }
    }
    const auto toByte = [](double value) {
        return qint8(std::clamp(std::lround(value), -127L, 127L));
    };
    for (int cell = 0; cell < kCells * kCells; ++cell) {
        const double n = std::max(counts[size_t(cell)], 1);
        const double r = sums[size_t(3 * cell)] / n;
        const double g = sums[size_t(3 * cell + 1)] / n;
        const double b = sums[size_t(3 * cell + 2)] / n;
        signature.chroma[size_t(2 * cell)] = toByte(-0.168736 * r - 0.331264 * g + 0.5 * b);
        signature.chroma[size_t(2 * cell + 1)] = toByte(0.5 * r - 0.418688 * g - 0.081312 * b);
    }
    signature.known = true;
    return signature;
}

ColourSignature ColourSignature::fromBytes(const char *bytes)
{
    ColourSignature signature;
    std::memcpy(signature.chroma.data(), bytes, kBytes);
    signature.known = true;
    return signature;
}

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
