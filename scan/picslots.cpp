/*
 * Each slot keeps its picture already stretched to canvas size. Taking a new picture leaves the
 * canvas alone until the stretch step copies picture and grid over together; clearing drops the
 * canvas's grid, and a missing one is sampled on demand.
 */
#include "picslots.h"

#include "stretch.h"

PicSlots::PicSlots()
{
    clearCanvas(1);
    clearCanvas(2);
}

void PicSlots::setHolderPicture(int slot, const QImage &picture, QSize naturalSize,
                                const FileIdentity &identity, std::shared_ptr<const LumaGrid> grid)
{
    Slot &s = select(slot);
    s.extent = naturalSize;
    s.identity = identity;
    const bool onCanvasAlready = picture.size() == QSize(kCanvasSide, kCanvasSide) &&
                                 picture.format() == QImage::Format_RGB32;
    // Canvas-sized pixels in another format are stretched too, and only pixels taken unchanged
    // keep the caller's grid.
    s.stretched = onCanvasAlready ? picture : stretchToCanvas(picture, kCanvasSide);
    s.stretchedGrid = onCanvasAlready ? std::move(grid) : nullptr;
}

void PicSlots::stretchHolderOntoCanvas(int slot)
{
    Slot &s = select(slot);
    if (s.stretched.isNull())
        return;
    s.canvas = s.stretched;
    s.canvasGrid = s.stretchedGrid;
}

void PicSlots::clearCanvas(int slot)
{
    Slot &s = select(slot);
    s.canvas = QImage(kCanvasSide, kCanvasSide, QImage::Format_RGB32);
    s.canvas.fill(canvasBackground());
    s.canvasGrid.reset();
}

const std::shared_ptr<const LumaGrid> &PicSlots::canvasGrid(int slot, int step) const
{
    const Slot &s = select(slot);
    // One grid is kept, so a different step replaces it.
    if (!s.canvasGrid || s.canvasGrid->step != step)
        s.canvasGrid = std::make_shared<const LumaGrid>(sampleGrid(s.canvas, step));
    return s.canvasGrid;
}
