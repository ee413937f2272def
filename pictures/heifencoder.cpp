// SPDX-License-Identifier: GPL-3.0-or-later
#include "pictures/heifencoder.h"

#include <libheif/heif.h>

#include <cstring>

namespace tovix {

namespace {

// libheif's write callback: the last argument is the user pointer given to heif_context_write,
// here the result array. Appending lets the file arrive in several pieces.
heif_error appendTo(heif_context *, const void *data, size_t size, void *bytes)
{
    static_cast<QByteArray *>(bytes)->append(static_cast<const char *>(data), qsizetype(size));
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The picture in libheif's interleaved 8-bit RGB or RGBA.
heif_image *heifImageOf(const QImage &image)
{
    // Decided by the pixel format, not by the pixels: an opaque picture in a format with alpha
    // still gets four channels.
    const bool alpha = image.hasAlphaChannel();
    const QImage rows =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // The caller owns the returned image and must release it; null means that libheif could not
    // create it.
    heif_image *out = nullptr;
    if (heif_image_create(rows.width(), rows.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &out)
            .code != heif_error_Ok)
        return nullptr;
    heif_image_add_plane(out, heif_channel_interleaved, rows.width(), rows.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(out, heif_channel_interleaved, &stride);
    // Only the pixel bytes are copied, row by row, since both sides pad their rows in their own
    // way. A row of 5 RGB pixels has 15 bytes, while QImage aligns it to 16.
    const size_t rowBytes = size_t(rows.width()) * (alpha ? 4 : 3);
    for (int y = 0; y < rows.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rows.constScanLine(y), rowBytes);
    return out;
}

} // namespace

namespace HeifEncoder {

QByteArray encode(const QImage &image, int quality)
{
    return encode(QList<QImage>{image}, 0, quality);
}

// All images go into one context, which is written once at the end. The caller gets either a file
// with every image or an empty array, as the first failure stops the loop.
QByteArray encode(const QList<QImage> &images, int primary, int quality)
{
    // Counted: each encode holds libheif and lets go of it again.
    heif_init(nullptr);
    QByteArray bytes;
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
        heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, quality);
        // x265 would otherwise log every file it writes; its "slow" default
        // takes seconds a photo, where a phone's encoder takes a fraction.
        heif_encoder_set_parameter(encoder, "x265:log-level", "error");
        heif_encoder_set_parameter(encoder, "preset", "fast");
        bool written = true;
        for (qsizetype i = 0; i < images.size() && written; ++i) {
            heif_image *image = heifImageOf(images.at(i));
            heif_image_handle *handle = nullptr;
            // The null check comes first, so an image that could not be made is never handed to
            // the encoder.
            written = image &&
                      heif_context_encode_image(context, image, encoder, nullptr, &handle).code ==
                          heif_error_Ok;
            // The handle exists only after a successful encode, so the primary image is chosen
            // here inside the loop. An index outside the list matches no image.
            if (written && i == primary)
                heif_context_set_primary_image(context, handle);
            // The context keeps the encoded image, so the handle and the source pixels can be
            // released on each pass, after a failure too.
            if (handle)
                heif_image_handle_release(handle);
            if (image)
                heif_image_release(image);
        }
        heif_encoder_release(encoder);
        // The 1 is the version of the writer struct. The address of the result passed below comes
        // back as appendTo's last argument.
        heif_writer writer{1, appendTo};
        // A write that fails midway may already have appended bytes, so the result is cleared.
        if (!written || heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
            bytes.clear();
    }
    // Also reached when no encoder was found, with the result still empty. The context goes before
    // the call that balances heif_init.
    heif_context_free(context);
    heif_deinit();
    return bytes;
}

} // namespace HeifEncoder

} // namespace tovix
