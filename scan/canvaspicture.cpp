/*
 * Decodes one file onto a square canvas, through the given stretch or the decoder's own canvas
 * path, and samples its grid.
 */
#include "canvaspicture.h"

std::shared_ptr<const CanvasPicture> produceCanvasPicture(const PictureDecoder &decoder, int dirFd,
                                                          const QByteArray &name, int side,
                                                          int gridStep, StretchFunction stretch)
{
    auto picture = std::make_shared<CanvasPicture>();
    if (stretch) {
        picture->decoded = decoder.decodeAt(dirFd, name, 2 * side);
        if (picture->decoded.ok)
            picture->decoded.image = stretch(picture->decoded.image, side);
    } else {
        picture->decoded = decoder.decodeCanvasAt(dirFd, name, side);
    }
    // The grid stays null after a failed decode or with a step of 0 or less.
    if (picture->decoded.ok && gridStep > 0)
        picture->grid =
            std::make_shared<const LumaGrid>(sampleGrid(picture->decoded.image, gridStep));
    return picture;
}
