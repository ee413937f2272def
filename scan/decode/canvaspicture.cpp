// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/canvaspicture.h"

#include <new>

namespace tovix {

namespace {

// Memory that runs out after the decode (the stretch, the samples, the
// picture itself) fails this one file, as it does within the decoder: on a
// worker thread an escaping exception would end the whole program.
std::shared_ptr<const CanvasPicture> outOfMemory()
{
    // Made at the first production, before memory can have run short, and
    // never destroyed: a worker may still be producing while the program exits.
    static const auto *picture = new std::shared_ptr<const CanvasPicture>([] {
        auto failed = std::make_shared<CanvasPicture>();
        failed->decoded.failure = DecodeFailure::CannotProcess;
        return failed;
    }());
    return *picture;
}

std::shared_ptr<const CanvasPicture> produce(const PictureDecoder &decoder, int dirFd,
                                             const QByteArray &name, int side, int gridStep,
                                             StretchFunction stretch,
                                             const PictureDecoder::KnownFile &known)
{
    auto picture = std::make_shared<CanvasPicture>();
    if (stretch) {
        picture->decoded = decoder.decodeAt(dirFd, name, 2 * side, known);
        if (picture->decoded.ok)
            picture->decoded.image = stretch(picture->decoded.image, side);
    } else {
        picture->decoded = decoder.decodeCanvasAt(dirFd, name, side, known);
    }
    if (picture->decoded.ok && gridStep > 0) {
        picture->grid =
            std::make_shared<const LumaGrid>(sampleGrid(picture->decoded.image, gridStep));
        picture->colour = ColourSignature::of(picture->decoded.image);
    }
    return picture;
}

} // namespace

std::shared_ptr<const CanvasPicture> produceCanvasPicture(const PictureDecoder &decoder, int dirFd,
                                                          const QByteArray &name, int side,
                                                          int gridStep, StretchFunction stretch,
                                                          const PictureDecoder::KnownFile &known)
{
    const std::shared_ptr<const CanvasPicture> &fallback = outOfMemory();
    try {
        return produce(decoder, dirFd, name, side, gridStep, stretch, known);
    } catch (const std::bad_alloc &) {
        return fallback;
    }
}

} // namespace tovix
