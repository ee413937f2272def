#pragma once

#include <QImage>
#include <QSize>

// The two comparison slots. Each has a hidden holder, which takes a decoded
// picture at its natural size, and a square canvas that the holder's picture
// is stretched onto. Both are images owned here, never the screen's, so the
// likeness test reads the same pixels whether or not the window is visible.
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
    QSize holderExtent(int slot) const { return select(slot).extent; }
    bool holderHasPicture(int slot) const { return !select(slot).stretched.isNull(); }

    // A successful decode: the holder takes the picture at its natural size.
    void setHolderPicture(int slot, const QImage &picture, QSize naturalSize);
    // The stretch step: draws the holder's current picture over the whole canvas.
    // A holder that never held a picture draws nothing.
    void stretchHolderOntoCanvas(int slot);
    // Clears one canvas to its background; the holder keeps its picture.
    void clearCanvas(int slot);

private:
    struct Slot
    {
        QSize extent{kHolderDesignSide, kHolderDesignSide};
        // The holder's picture as it lands on the canvas. Stretching the same
        // picture onto the same canvas always gives the same pixels, so keeping
        // this instead of the full-size picture is exact and saves memory.
        QImage stretched;
        QImage canvas;
    };

    Slot &select(int slot) { return slot == 1 ? m_slot1 : m_slot2; }
    const Slot &select(int slot) const { return slot == 1 ? m_slot1 : m_slot2; }

    Slot m_slot1;
    Slot m_slot2;
};
