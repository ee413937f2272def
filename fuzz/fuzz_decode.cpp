// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as a picture file holds them, through the decoder and the stretch onto
// a canvas: the whole way from a file's content to what the likeness test reads.
// Besides crashes and sanitizer reports, a result that breaks the decoder's
// contract is a finding too.

#include "fuzz/fuzzcheck.h"
#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/run/picslots.h"

#include <QGuiApplication>

#include <cstdint>

using namespace tovix;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

namespace {

// One decode as the run makes it, with every format asked for: minSide 0 for
// the picture at its natural size, the canvas side for a JPEG or a WebP that
// libjpeg or libwebp may decode reduced.
void decodeOntoCanvas(const QByteArray &content, int minSide)
{
    const DecodeResult decoded =
        PictureDecoder::decodeBytes(content, minSide, PictureFormats::all());
    if (!decoded.ok) {
        // Bytes alone can only be a broken picture or one too large to hold.
        check(decoded.failure == DecodeFailure::InvalidPicture ||
                  decoded.failure == DecodeFailure::CannotProcess,
              "failure number of a byte decode");
        return;
    }
    check(!decoded.image.isNull() && !decoded.naturalSize.isEmpty(),
          "a decoded picture has pixels");
    check(!decoded.image.hasAlphaChannel(), "transparency is flattened");
    check(decoded.image.width() <= decoded.naturalSize.width() ||
              decoded.image.width() <= decoded.naturalSize.height(),
          "a reduced decode is never larger than the picture");

    const QImage canvas = stretchToCanvas(decoded.image, PicSlots::kCanvasSide);
    check(canvas.size() == QSize(PicSlots::kCanvasSide, PicSlots::kCanvasSide), "canvas size");
    check(canvas.format() == QImage::Format_RGB32, "canvas format");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    decodeOntoCanvas(content, 0);
    decodeOntoCanvas(content, PicSlots::kCanvasSide);
    return 0;
}
