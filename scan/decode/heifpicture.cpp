// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/heifpicture.h"

#include "scan/decode/picturedecoder.h"

#include <libheif/heif.h>

namespace tovix {

namespace {

// Once per process: libheif's plugins are loaded by the first call.
void initialiseOnce()
{
    // A function-local static is initialised under a lock the language provides, so threads that
    // arrive together wait until heif_init has returned, and later calls skip it.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    Q_UNUSED(initialised);
}

// The subcode is tested apart from the code, so a limit libheif reports under another main code
// still counts as CannotProcess. Everything else becomes InvalidPicture, even an Ok error, which
// decode() passes on when no image came back.
int failureOf(const heif_error &error)
{
    if (error.code == heif_error_Memory_allocation_error ||
        error.subcode == heif_suberror_Security_limit_exceeded)
        return DecodeFailure::CannotProcess;
    return DecodeFailure::InvalidPicture;
}

// Has the signature QImage expects of a cleanup function; Qt calls it when the last QImage sharing
// the pixels goes away.
void releaseImage(void *image)
{
    heif_image_release(static_cast<heif_image *>(image));
}

} // namespace

bool HeifPicture::recognises(const QByteArray &content)
{
    initialiseOnce();
    // At most the first 64 bytes are looked at, and only a definite "supported" counts.
    return heif_check_filetype(reinterpret_cast<const uint8_t *>(content.constData()),
                               int(qMin<qsizetype>(content.size(), 64))) ==
           heif_filetype_yes_supported;
}

HeifPicture::HeifPicture(const QByteArray &content)
{
    initialiseOnce();
    m_context = heif_context_alloc();
    if (!m_context) {
        m_failure = DecodeFailure::CannotProcess;
        return;
    }
    heif_context_set_max_decoding_threads(m_context, 0);
    heif_error error = heif_context_read_from_memory_without_copy(m_context, content.constData(),
                                                                  size_t(content.size()), nullptr);
    // A failure in either step leaves m_primary null, which is what size() and decode() test
    // before they use it.
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(m_context, &m_primary);
    if (error.code != heif_error_Ok)
        m_failure = failureOf(error);
}

HeifPicture::~HeifPicture()
{
    // Either pointer is null when the constructor stopped early.
    if (m_primary)
        heif_image_handle_release(m_primary);
    if (m_context)
        heif_context_free(m_context);
}

QSize HeifPicture::size() const
{
    if (!m_primary)
        return {};
    return QSize(heif_image_handle_get_width(m_primary), heif_image_handle_get_height(m_primary));
}

QImage HeifPicture::decode(int &failure) const
{
    failure = m_failure;
    if (!m_primary) {
        if (!failure)
            failure = DecodeFailure::InvalidPicture;
        return {};
    }
    const bool alpha = heif_image_handle_has_alpha_channel(m_primary) != 0;
    heif_decoding_options *options = heif_decoding_options_alloc();
    if (!options) {
        failure = DecodeFailure::CannotProcess;
        return {};
    }
    options->convert_hdr_to_8bit = 1;
    heif_image *image = nullptr;
    // Four interleaved channels are asked for even without transparency, so both QImage formats
    // below fit the same layout and `alpha` only picks between them.
    const heif_error error = heif_decode_image(m_primary, &image, heif_colorspace_RGB,
                                               heif_chroma_interleaved_RGBA, options);
    // Freed before the result is looked at, so no return below has to do it.
    heif_decoding_options_free(options);
    if (error.code != heif_error_Ok || !image) {
        if (image)
            heif_image_release(image);
        failure = failureOf(error);
        return {};
    }
    // Rows may be padded: a width of 100 needs 400 bytes, but the stride can be larger, so QImage
    // is given it.
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) {
        heif_image_release(image);
        failure = DecodeFailure::CannotProcess;
        return {};
    }
    // libheif's own buffer, released with the picture: no copy of it is made.
    return QImage(pixels, width, height, stride,
                  alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888, releaseImage, image);
}

} // namespace tovix
