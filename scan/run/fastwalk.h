#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class ScanEngine;
class ScanRun;
class VerdictPool;

// The run's walk over the pairs in the scan's order, with the verdicts worked
// out ahead by a VerdictPool. It does only what changes something: a pair
// judged the same (its move), a file that failed (its box and count), the
// stop polls, and the display when a frame is due or a box shows. At every box
// and at the end, the slots, captions and canvases are those the plain walk
// would show: the last files drawn into each slot. The run holds the files,
// the verdicts, what is in play and the canvases kept; the walk holds where it
// is and what the slots show.
class FastWalk
{
public:
    FastWalk(ScanEngine &engine, ScanRun &run);
    ~FastWalk();

    // True when a stop ended it.
    bool run();
    // Brings the slots, captions and canvases up to the walk's position.
    void showPosition();

private:
    enum class Freshness { Unchanged, Redrawn, Failed };

    bool walkRow(int j);
    bool handleInner(int j, int k, bool judgedSame);
    bool judgeNow(int j, int k, bool again);
    void moveIfUnchanged(int j, int k);
    Agreement agreementOf(int j, int k);
    bool confirmUnchanged(int j, int k, qint64 &lengthJ, qint64 &lengthK);
    Freshness redrawIfChanged(int slot, int i);
    void reportFailure(int slot, int i, int number);
    void takeOut(int i, bool drawFailed);
    bool inPlay(int i) const;

    bool waitUntil(const std::function<bool()> &ready);
    void checkMemory() const;
    // Passes row j without its verdicts. A worker still on one of its units
    // is waited for here, with the window alive, not inside the pool.
    void passRow(int j);
    bool pollStop();
    void keepWindowAlive(bool showFrame = true);
    void takeFailuresFound();

    struct Drawn
    {
        int caption = -1;
        int canvas = -1;
    };
    Drawn lastDrawnInSlot2() const;
    std::shared_ptr<const CanvasPicture> canvasOf(int i, bool now);
    void showSlot(int slot, int caption, int canvas, bool now);
    void showPicture(int slot, int caption, int canvas,
                     std::shared_ptr<const CanvasPicture> picture, bool now);
    // Where a file is now: in the folder, or in Tovix_Temp once it moved.
    bool isInHolding(int i) const;
    QByteArray currentName(int i) const;
    FileIdentity identityNow(int i) const;
    void remember(int i, std::shared_ptr<const CanvasPicture> picture);

    ScanEngine &m_engine;
    ScanRun &m_run;
    VerdictPool *const m_pool; // the run's
    const bool m_helpInline;

    std::vector<char> m_drawFailed;
    std::vector<int> m_liveRows; // rows whose outer file was drawn, in order
    // Failed decodes not yet reached, by group.
    std::map<int, std::set<int>> m_pendingFailures;
    std::vector<int> m_failedScratch;
    std::vector<float> m_outer;
    std::vector<float> m_inner;
    std::vector<float> m_lower;
    std::vector<float> m_upper;

    // Where the walk is in the run's row: the rank of the next inner file.
    int m_innerRank = 0;
    int m_slot1Caption = -1; // the last outer file drawn
    int m_slot1Canvas = -1;  // the last outer file drawn without failure
    qint64 m_startNs = 0;
    qint64 m_lastYieldNs = 0;
    qint64 m_lastFrameNs = 0;
    int m_shownCaption[2] = {-1, -1};
    int m_shownCanvas[2] = {-1, -1};
    Drawn m_askedFor[2]; // the canvas each slot last waited for
    bool m_stopped = false;
    bool m_shownFirstRow = false;
};
