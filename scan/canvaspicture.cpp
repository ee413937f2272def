#include "canvaspicture.h"

std::shared_ptr<const CanvasPicture> produceCanvasPicture(const PictureDecoder &decoder, int dirFd,
                                                          const QByteArray &name, int side,
                                                          int gridStep)
{
    auto picture = std::make_shared<CanvasPicture>();
    picture->decoded = decoder.decodeCanvasAt(dirFd, name, side);
    if (picture->decoded.ok && gridStep > 0)
        picture->grid =
            std::make_shared<const LumaGrid>(sampleGrid(picture->decoded.image, gridStep));
    return picture;
}
