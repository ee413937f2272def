// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/verdictschedule.h"

#include <atomic>
#include <deque>
#include <vector>

namespace tovix {

struct PoolShared;

// The passes, for runs whose samples do not all fit the budget. A pass over
// outer rows [begin, end) holds those files' samples (the slab), judges each
// row against the later files of the slab, then streams every later file
// through two halves of slots in blocks, decoding it again, and judges each
// row against each block. Blocks are judged in order, one at a time, while
// the next is decoded; only the inner files judged the same are kept,
// appended to their row's list. The walk takes a unit once every block up to
// its last inner file is judged, as it takes a unit of the single pass. When
// the walk enters the pass's end, the next pass begins there.
class VerdictPasses final : public VerdictSchedule
{
public:
    explicit VerdictPasses(PoolShared &shared);

    void start() override;
    bool decodesAhead() const override { return false; }
    bool claim(Task &task) override;
    void run(const Task &task) override;

    bool outerReady(int j) override;
    // A file not held by the pass now is decoded again here; false when that fails.
    bool copySamples(int i, float *out) override;
    // The rows before j are done with, and a pass whose rows are all behind
    // the walk makes way for the next.
    void walkReached(int j) override;
    bool takeUnit(int j, int unit, std::vector<int> &same) override;
    void closeRow(int j) override { releaseRow(j); }
    // A row's verdicts come in under the lock, and a closed row takes none.
    bool rowSettled(int) override { return true; }
    void skipRow(int) override {}
    void rowLeft(int j) override { releaseRow(j); }

    void forEachDecode(const DecodeVisitor &) override {}
    int passes() const override { return m_passes.load(std::memory_order_relaxed); }
    bool takesPasses() const override { return true; }

private:
    // A pass's block of files: the window of outer files itself (slab), or
    // files streamed through one of two halves of the stream's slots.
    struct Block
    {
        qint64 serial = 0;
        int begin = 0;
        int end = 0;
        int slotBase = 0;
        bool slab = false;
        int decodeNext = 0;
        int decodesOut = 0;
        int rowNext = 0; // the next outer row to judge against the block
        int verdictsOut = 0;
    };
    enum Kind { Decode, Verdicts };

    // The lock held, below unless said otherwise.
    void beginPass(int begin);
    bool skippable(int position) const;
    bool frontReady() const;
    Block &blockOf(qint64 serial);
    void runDecode(const Task &task);   // unlocked
    void runVerdicts(const Task &task); // unlocked
    void settlePass();
    void releaseRow(int row);

    PoolShared &m_shared;
    // Slots [0, m_outerCap) hold the pass's outer files, then two halves of
    // m_half slots each the streamed blocks.
    int m_outerCap = 0;
    int m_half = 0;
    qint64 m_listCap = 0; // entries the rows' lists may hold together
    // Raised under the lock, read by the walk without it.
    std::atomic<int> m_passes{0};
    int m_passBegin = 0;
    int m_slabEnd = 0;
    int m_passEnd = 0; // rows of the pass; lowered when the lists grow too long
    int m_streamNext = 0;
    int m_nextHalf = 0;
    int m_rowsPerTask = 1;
    int m_walkRow = 0;
    int m_releasedBelow = 0;
    bool m_passPending = false;
    int m_inFlight = 0; // tasks claimed and not yet finished
    int m_covered = -1; // every row of the pass has its verdicts below this position
    qint64 m_nextSerial = 0;
    std::deque<Block> m_blocks;
    std::vector<char> m_slotState; // 0 empty, 1 samples, 2 none (failed or left out)
    struct RowList
    {
        std::vector<int> same;
        size_t head = 0;
    };
    std::vector<RowList> m_rowSame; // by row − m_passBegin
    qint64 m_listEntries = 0;
    // For the walk's look without the lock.
    std::atomic<int> m_passBeginShown{-1};
    std::atomic<int> m_coveredShown{-1};
};

} // namespace tovix
