// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/webpscaling.h"

#include <webp/decode.h>

namespace tovix {

namespace WebpScaling {

QSize reducedSize(QSize stored, int minSide)
{
    const qint64 shorter = qMin(stored.width(), stored.height());
    if (minSide <= 0 || shorter <= minSide)
        return stored;
    // Rounded up, so neither side falls below what was asked.
    const auto side = [&](qint64 s) { return int((s * minSide + shorter - 1) / shorter); };
    return QSize(side(stored.width()), side(stored.height()));
}

QImage decode(const QByteArray &content, QSize size)
{
    const auto *data = reinterpret_cast<const uint8_t *>(content.constData());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || size.isEmpty() ||
        WebPGetFeatures(data, size_t(content.size()), &config.input) != VP8_STATUS_OK)
        return {};
    // An opaque picture comes with every alpha byte 255, as Qt's RGB32 wants it.
    QImage image(size, config.input.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    config.options.use_scaling = 1;
    config.options.scaled_width = size.width();
    config.options.scaled_height = size.height();
    // Qt's 32-bit formats in memory on a little-endian machine: B, G, R, A.
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = int(image.bytesPerLine());
    config.output.u.RGBA.size = size_t(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(data, size_t(content.size()), &config);
    WebPFreeDecBuffer(&config.output);
    return status == VP8_STATUS_OK ? image : QImage();
}

} // namespace WebpScaling

} // namespace tovix
