// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/files/fileidentity.h"

#include <QImage>
#include <QSize>

#include <memory>

namespace tovix {

// The two comparison slots. Each has a hidden holder, which takes a decoded
// picture, and a square canvas that the holder's picture is stretched onto.
// A holder keeps what one decode produced (CanvasPicture: the picture already
// stretched onto a canvas, and its natural size), so the stretch step is a copy.
// Both are images owned here, never the screen's, so the likeness test reads
// the same pixels whether or not the window is visible.
class PicSlots
{
public:
    // 113 pixels less a one-pixel flat border on each side.
    static constexpr int kCanvasSide = 111;
    // The holder's design size before its first picture.
    static constexpr int kHolderDesignSide = 17;

    PicSlots();

    // Slot 1 selects slot 1; every other value selects slot 2.
    static int slotIndex(int slot) { return slot == 1 ? 1 : 2; }

    const QImage &canvas(int slot) const { return select(slot).canvas; }
    QSize holderExtent(int slot) const;
    // The file the holder's picture was read from.
    FileIdentity holderIdentity(int slot) const;
    // The hash of the bytes that picture was decoded from; 0 when not known.
    quint64 holderBytesHash(int slot) const;

    // A successful decode: the holder takes its picture.
    void setHolderPicture(int slot, std::shared_ptr<const CanvasPicture> picture);
    // Copies the holder's picture, already stretched when it was decoded, onto
    // the canvas. A holder that never held a picture copies nothing.
    void copyHolderOntoCanvas(int slot);
    // Clears one canvas to its background; the holder keeps its picture.
    void clearCanvas(int slot);

private:
    struct Slot
    {
        std::shared_ptr<const CanvasPicture> held;
        QImage canvas;
    };

    Slot &select(int slot) { return slot == 1 ? m_slot1 : m_slot2; }
    const Slot &select(int slot) const { return slot == 1 ? m_slot1 : m_slot2; }

    Slot m_slot1;
    Slot m_slot2;
};

} // namespace tovix
