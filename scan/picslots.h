#pragma once

#include "fileidentity.h"
#include "likeness.h"

#include <QImage>
#include <QSize>

#include <memory>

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
    // The file the holder's picture was read from.
    FileIdentity holderIdentity(int slot) const { return select(slot).identity; }

    // A successful decode: the holder takes the picture at its natural size.
    // A picture already stretched to the canvas (with its sampled grid, when
    // known) is taken as it is.
    void setHolderPicture(int slot, const QImage &picture, QSize naturalSize,
                          const FileIdentity &identity = {},
                          std::shared_ptr<const LumaGrid> grid = {});
    // The stretch step: draws the holder's current picture over the whole canvas.
    // A holder that never held a picture draws nothing.
    void stretchHolderOntoCanvas(int slot);
    // Clears one canvas to its background; the holder keeps its picture.
    void clearCanvas(int slot);

    // The canvas sampled at the given step, computed once per canvas content.
    const std::shared_ptr<const LumaGrid> &canvasGrid(int slot, int step) const;

private:
    struct Slot
    {
        QSize extent{kHolderDesignSide, kHolderDesignSide};
        FileIdentity identity;
        // The holder's picture as it lands on the canvas. Stretching the same
        // picture onto the same canvas always gives the same pixels, so keeping
        // this instead of the full-size picture is exact and saves memory.
        QImage stretched;
        std::shared_ptr<const LumaGrid> stretchedGrid;
        QImage canvas;
        mutable std::shared_ptr<const LumaGrid> canvasGrid;
    };

    Slot &select(int slot) { return slot == 1 ? m_slot1 : m_slot2; }
    const Slot &select(int slot) const { return slot == 1 ? m_slot1 : m_slot2; }

    Slot m_slot1;
    Slot m_slot2;
};
