// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/files/fileidentity.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace tovix {

class RunSteps;
class ScanRun;
class VerdictPool;
class WalkCaches;

// What the fast walk shows. At every box and at the end the slots, captions
// and canvases are those the plain walk would show there: the last files
// drawn into each slot, which follow from where the walk is and which row
// each file left play in. Between them, once a frame, the slots show the
// walk's position as near as the canvases at hand allow; before the first
// pair, the row's outer file and the newest file decoded.
//
// A canvas the walk does not hold is asked of the pool's workers. When they
// are behind (one core, busy with the pool's own work), the walk decodes it
// itself, at most an eighth of its time, so that the window shows the pairs
// at frame pace on any machine.
class WalkDisplay
{
public:
    // Frames and yields before the first pair wait this long for it.
    static constexpr qint64 kFirstShowNs = 20000000;

    WalkDisplay(RunSteps &steps, VerdictPool &pool, WalkCaches &caches, bool decodeHere);

    // Where the walk is, as the plain walk's draws would leave the slots.
    void outerDrawn(int j);
    void outerFailed(int j);
    void innerFailed(int k);
    // The walk's next inner file in its row is the one of this rank.
    void reach(int rank) { m_innerRank = rank; }
    int innerRank() const { return m_innerRank; }
    // File i left play; drawFailed when its draw failed.
    void leftPlay(int i, bool drawFailed);
    // The run's first pair is about to be shown (showPosition): frames
    // follow the walk from now on.
    void firstPairShown();

    // File i's canvas as it is now, held for the frames to come.
    void remember(int i, std::shared_ptr<const CanvasPicture> picture);
    // A frame when one is due: the workers' canvases taken, the slots
    // brought near the walk's position.
    void frameIfDue(qint64 nowNs);
    // The slots, captions and canvases as the plain walk would show them now.
    void showPosition();

private:
    struct Drawn
    {
        int caption = -1;
        int canvas = -1;
    };
    Drawn lastDrawnInSlot2() const;
    // Before the first pair, slot 2 shows the look ahead only once the row's
    // outer file is drawn and its first inner file decoded without failure:
    // then every box after it finds slot 2 drawn, as the plain walk leaves it.
    bool firstInnerDraws() const;
    // Before the first pair: the newest decoded file that meets the row, or -1.
    int newestDecoded();
    // Shows file i in the slot, or the one asked for a frame ago, without
    // touching the slot's holder.
    void preview(int slot, int i);
    std::shared_ptr<const CanvasPicture> canvasOf(int i, bool now);
    std::shared_ptr<const CanvasPicture> decodeNow(int i);
    void showSlot(int slot, int caption, int canvas, bool now);
    // A canvas not held, at a frame: one the workers brought (then shown
    // here, a frame late, and null returned), or decoded here when they are
    // behind; null when it is asked of them.
    std::shared_ptr<const CanvasPicture> canvasAtFrame(int slot, int caption, int canvas);
    void ask(int slot, int caption, int canvas);
    void showPicture(int slot, int caption, int canvas,
                     std::shared_ptr<const CanvasPicture> picture, bool now);
    // Where a file is now: in the folder, or in Tovix_Temp once it moved.
    bool isInHolding(int i) const;
    QByteArray currentName(int i) const;
    FileIdentity identityNow(int i) const;

    RunSteps &m_steps;
    ScanRun &m_run;
    VerdictPool &m_pool;
    WalkCaches &m_caches;
    // No workers to ask: every canvas is decoded on the walk's thread.
    const bool m_decodeHere;

    std::vector<char> m_drawFailed;
    std::vector<int> m_liveRows; // rows whose outer file was drawn, in order
    int m_innerRank = 0;
    int m_slot1Caption = -1; // the last outer file drawn
    int m_slot1Canvas = -1;  // the last outer file drawn without failure
    int m_shownCaption[2] = {-1, -1};
    int m_shownCanvas[2] = {-1, -1};
    Drawn m_askedFor[2]; // what each slot asked the workers for, not yet come in
    bool m_workersBehind[2] = {false, false};
    int m_decodedHere[2] = {0, 0};
    int m_previewed[2] = {-1, -1};
    bool m_firstPairShown = false;
    qint64 m_startNs = -1;
    qint64 m_lastFrameNs = 0;
    qint64 m_frameNowNs = 0;
    // When the walk may next decode a canvas itself.
    qint64 m_decodeHereFromNs = 0;
};

} // namespace tovix
