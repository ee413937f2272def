#include "picslots.h"

#include "stretch.h"

PicSlots::PicSlots()
{
    clearCanvas(1);
    clearCanvas(2);
}

void PicSlots::setHolderPicture(int slot, const QImage &picture, QSize naturalSize)
{
    Slot &s = select(slot);
    s.extent = naturalSize;
    s.stretched = picture.size() == QSize(kCanvasSide, kCanvasSide) &&
                          picture.format() == QImage::Format_RGB32
                      ? picture
                      : stretchToCanvas(picture, kCanvasSide);
}

void PicSlots::stretchHolderOntoCanvas(int slot)
{
    Slot &s = select(slot);
    if (!s.stretched.isNull())
        s.canvas = s.stretched;
}

void PicSlots::clearCanvas(int slot)
{
    Slot &s = select(slot);
    s.canvas = QImage(kCanvasSide, kCanvasSide, QImage::Format_RGB32);
    s.canvas.fill(canvasBackground());
}
