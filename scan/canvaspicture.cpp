#include "canvaspicture.h"

std::shared_ptr<const CanvasPicture>
produceCanvasPicture(const PictureDecoder &decoder, const QByteArray &path, int side, int gridStep)
{
    auto picture = std::make_shared<CanvasPicture>();
    picture->decoded = decoder.decodeCanvas(path, side);
    if (picture->decoded.ok && gridStep > 0)
        picture->grid =
            std::make_shared<const LumaGrid>(sampleGrid(picture->decoded.image, gridStep));
    return picture;
}
