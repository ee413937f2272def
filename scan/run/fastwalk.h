// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"
#include "scan/run/runsteps.h"
#include "scan/run/walkcaches.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class ScanRun;
class VerdictPool;

// The run's walk over the pairs in the scan's order, with the verdicts worked
// out ahead by a VerdictPool. It does only what changes something: a pair
// judged the same (its move), a file that failed (its box and count), the
// stop polls, and the display when a frame is due or a box shows. At every box
// and at the end, the slots, captions and canvases are those the plain walk
// would show: the last files drawn into each slot. The run holds the files,
// the verdicts, what is in play and the canvases kept; the walk holds where it
// is and what the slots show, and what it learnt on the way (WalkCaches).
class FastWalk final : public RunWalk
{
public:
    explicit FastWalk(RunSteps &steps);
    ~FastWalk();

    // True when a stop ended it.
    bool run();
    // Brings the slots, captions and canvases up to the walk's position.
    void showPosition();

    Freshness redrawIfChanged(int slot, size_t i) override;
    bool judgeAgain(size_t j, size_t k) override;
    FileIdentity confirmedIdentity(int slot, size_t i) const override;
    quint64 confirmedBytesHash(int slot, size_t i) const override;
    Agreement agreementOf(size_t j, size_t k) override;
    PairSignals pairSignalsOf(size_t j, size_t k) override;
    void takeOut(size_t i) override;
    void beforeBox() override;

private:
    // Each true when a stop ended it.
    bool walkRow(int j);
    bool walkUnit(int j, int unit, bool &direct);
    bool handleInner(int j, int k, bool judgedSame);
    bool drawOuter(int j);
    void showFirstPairOnce();
    int nextWithWork(int group, int k, const std::set<int> &pending, size_t &nextSame) const;
    bool judgeNow(int j, int k, bool again);
    void reportFailure(int slot, int i, int number);
    void leavePlay(int i, bool drawFailed);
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

    RunSteps &m_steps;
    ScanRun &m_run;
    VerdictPool *const m_pool; // the run's
    const bool m_helpInline;
    WalkCaches m_caches;

    std::vector<char> m_drawFailed;
    std::vector<int> m_liveRows; // rows whose outer file was drawn, in order
    // Failed decodes not yet reached, by group.
    std::map<int, std::set<int>> m_pendingFailures;
    std::vector<int> m_failedScratch;
    std::vector<int> m_same; // the unit's inner files judged the same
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
