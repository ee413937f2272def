// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"
#include "scan/run/runsteps.h"
#include "scan/run/walkcaches.h"
#include "scan/run/walkdisplay.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tovix {

class ScanRun;
class VerdictPool;

// The run's walk over the pairs in the scan's order, with the verdicts worked
// out ahead by a VerdictPool. It does only what changes something: a pair
// judged the same (its move), a file that failed (its box and count), the
// stop polls, and the display when a frame is due or a box shows (what it
// shows is WalkDisplay's). The run holds the files, the verdicts, what is in
// play; the walk holds where it is, and what it learnt on the way
// (WalkCaches).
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
    bool walkDrawnRow(int j);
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
    void keepWindowAlive();
    void takeFailuresFound();
    // The row's pairs into the run's count, once the walk leaves the row.
    void countRow();

    RunSteps &m_steps;
    ScanRun &m_run;
    VerdictPool *const m_pool; // the run's
    const bool m_helpInline;
    WalkCaches m_caches;
    WalkDisplay m_display;

    // Failed decodes not yet reached, by group.
    std::map<int, std::set<int>> m_pendingFailures;
    std::vector<int> m_failedScratch;
    std::vector<int> m_same; // the unit's inner files judged the same
    std::vector<float> m_outer;
    std::vector<float> m_inner;
    std::vector<float> m_lower;
    std::vector<float> m_upper;

    // The pairs the plain walk judges in the row under way: those ahead of
    // it when its outer file was drawn, less the inner files that failed to
    // draw and those a stop left unjudged; and every pair judged again.
    struct RowPairs
    {
        qint64 ahead = 0;
        qint64 failed = 0;
        qint64 leftByStop = 0;
        qint64 judgedAgain = 0;
    };
    RowPairs m_rowPairs;
    qint64 m_startNs = 0;
    qint64 m_lastYieldNs = 0;
    bool m_stopped = false;
    bool m_shownFirstRow = false;
};

} // namespace tovix
