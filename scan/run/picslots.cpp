// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/picslots.h"

#include "scan/decode/stretch.h"

namespace tovix {

// Keeps two independent slots, each with a shared decoded picture and a canvas. Storing a picture
// leaves the canvas alone until it is copied across, and the holder's accessors fall back to
// defaults while it has no picture.
PicSlots::PicSlots()
{
    clearCanvas(1);
    clearCanvas(2);
}

QSize PicSlots::holderExtent(int slot) const
{
    const Slot &s = select(slot);
    return s.held ? s.held->decoded.naturalSize : QSize(kHolderDesignSide, kHolderDesignSide);
}

FileIdentity PicSlots::holderIdentity(int slot) const
{
    const Slot &s = select(slot);
    return s.held ? s.held->decoded.identity : FileIdentity();
}

quint64 PicSlots::holderBytesHash(int slot) const
{
    const Slot &s = select(slot);
    return s.held ? s.held->decoded.bytesHash : 0;
}

void PicSlots::setHolderPicture(int slot, std::shared_ptr<const CanvasPicture> picture)
{
    select(slot).held = std::move(picture);
}

void PicSlots::copyHolderOntoCanvas(int slot)
{
    Slot &s = select(slot);
    if (s.held)
        s.canvas = s.held->decoded.image;
}

void PicSlots::clearCanvas(int slot)
{
    Slot &s = select(slot);
    // A new image, since copying a holder may have left the canvas with the decoded picture's size
    // and format.
    s.canvas = QImage(kCanvasSide, kCanvasSide, QImage::Format_RGB32);
    s.canvas.fill(canvasBackground());
}

} // namespace tovix
