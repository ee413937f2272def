// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/stretch.h"

#include <QPainter>

namespace tovix {

namespace {

// Needs a non-empty RGB32 source, since rows are read as QRgb and no size is checked.
QImage nearest(const QImage &source, int side)
{
    const qint64 sw = source.width();
    const qint64 sh = source.height();
    QImage canvas(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        // The row centre (y + 0.5) * sh / side, doubled to stay in integers. With sh 10 and side
        // 4, rows 0 to 3 read source rows 1, 3, 6 and 8; the result stays below sh.
        const QRgb *in = reinterpret_cast<const QRgb *>(
            source.constScanLine(int((2 * y + 1) * sh / (2 * side))));
        QRgb *out = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < side; ++x)
            out[x] = in[(2 * x + 1) * sw / (2 * side)];
    }
    return canvas;
}

} // namespace

QImage flattenOntoBackground(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill must come before the picture is blended
    // over it.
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
    // A null picture has width 0 and yields a plain background canvas; a side of 0 or less yields
    // a null image.
    if (source.width() <= 0 || source.height() <= 0 || side <= 0) {
        QImage canvas(qMax(side, 0), qMax(side, 0), QImage::Format_RGB32);
        canvas.fill(canvasBackground());
        return canvas;
    }
    return nearest(source, side);
}

} // namespace tovix
