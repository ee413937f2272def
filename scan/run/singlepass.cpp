// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/singlepass.h"

#include "scan/likeness/samplekernel.h"
#include "scan/run/poolshared.h"

#include <algorithm>

namespace tovix {

namespace {

// The bytes of a tile's block of inner files' head chunks: half of L1.
constexpr int kTileBlockBytes = 24 << 10;

} // namespace

int SinglePass::tileBlockFiles(int samples, int stride, qint64 needed)
{
    // A longer head is read chunk by chunk for all rows at once by the
    // kernel itself (SampleKernel::agreeingTile): any block will do.
    const int head = SampleKernel::headChunks(samples, stride, needed);
    return head == 1 ? kTileBlockBytes / SampleKernel::kChunk : 4096;
}

SinglePass::SinglePass(PoolShared &shared) : m_shared(shared)
{
    const int asked = shared.setup.unitSize;
    int unitSize = asked > 0 ? asked : UnitLayout::chosenSize(shared.table);
    // Where every file meets every later one, a row is one unit, and rows
    // are judged a few at a time (kTileRows) against the same inner files.
    m_tiled = asked <= 0 && !shared.setup.equalLengthsOnly;
    if (m_tiled)
        unitSize = qMax(unitSize, shared.count);
    shared.units.layOut(unitSize);
    shared.table.allocate(shared.count);
}

void SinglePass::start()
{
    // Enough units ahead of the walk that no core runs dry while it catches up,
    // tiles of units each.
    m_ring.resize(size_t(qMax(256, 64 * kTileRows * qMax(m_shared.workers, 1))));
}

bool SinglePass::claimable(int j, qint64 index) const
{
    return m_ring.inReach(index) &&
           m_shared.units.lastInner(j, int(index - m_shared.units.indexOf(j, 0))) <
               m_shared.decodes.watermark();
}

bool SinglePass::claim(Task &task)
{
    const UnitLayout &units = m_shared.units;
    while (m_claimRow < m_shared.count) {
        const int j = m_claimRow;
        const int count = units.unitsOf(j);
        if (count == 0 || m_shared.rowGone[size_t(j)]) {
            ++m_claimRow;
            m_claimUnit = 0;
            continue;
        }
        const qint64 index = units.indexOf(j, m_claimUnit);
        if (!claimable(j, index))
            return false;
        if (m_shared.decodes.failure(j) != DecodeFailure::None) {
            ++m_claimRow;
            m_claimUnit = 0;
            continue;
        }
        m_ring.claim(index);
        task.position = j;
        task.unit = m_claimUnit;
        task.unitIndex = index;
        task.rows = 1;
        if (++m_claimUnit == count) {
            ++m_claimRow;
            m_claimUnit = 0;
            if (m_tiled)
                extendTile(task);
        }
        return true;
    }
    return false;
}

// The rows after a claimed row join its tile while each is one unit that
// may be judged now, as the claim would take them one by one.
void SinglePass::extendTile(Task &task)
{
    const UnitLayout &units = m_shared.units;
    while (task.unit == 0 && task.rows < kTileRows && m_claimRow < m_shared.count) {
        const int j = m_claimRow;
        const qint64 index = units.indexOf(j, 0);
        if (units.unitsOf(j) != 1 || m_shared.rowGone[size_t(j)] ||
            m_shared.decodes.failure(j) != DecodeFailure::None ||
            index != task.unitIndex + task.rows || !claimable(j, index))
            return;
        m_ring.claim(index);
        ++task.rows;
        ++m_claimRow;
    }
}

void SinglePass::run(const Task &task)
{
    // Every inner file of the unit is counted, then the few judged the same
    // are checked: sifting them all beforehand costs more than the counts it
    // saves. A tile's rows take the inner files a block at a time, each row
    // in turn, so that a block is read from the shared cache once.
    const SampleTable &table = m_shared.table;
    const UnitLayout &units = m_shared.units;
    thread_local std::vector<SampleTable::HeldBounds> held;
    if (held.size() < size_t(task.rows))
        held.resize(size_t(task.rows));
    std::vector<std::vector<int>> same(size_t(task.rows));
    const int j = task.position;
    const std::vector<int> &inner = units.members(units.groupOf(j));
    const int begin = units.unitBegin(j, task.unit);
    const int end = units.unitEnd(j, task.unit);
    const int block = task.rows == 1
                          ? end - begin
                          : tileBlockFiles(table.samples(), table.stride(), table.needed());
    for (int r = 0; r < task.rows; ++r)
        table.hold(j + r, held[size_t(r)]);
    if (task.rows == 1) {
        table.judge(held[0], inner.data() + begin, end - begin, same[0]);
    } else {
        std::vector<SampleKernel::OuterBounds> outers;
        for (int r = 0; r < task.rows; ++r)
            outers.push_back(table.bounds(held[size_t(r)]));
        std::vector<int> rowFirst(static_cast<size_t>(task.rows));
        for (int from = begin; from < end; from += block) {
            // Row j + r meets the inner files after it, in its own unit.
            for (int r = 0; r < task.rows; ++r)
                rowFirst[size_t(r)] = qMax(from, units.unitBegin(j + r, task.unit));
            SampleKernel::agreeingTile(outers.data(), task.rows, table.store(), table.samples(),
                                       table.stride(), table.needed(), inner.data(),
                                       rowFirst.data(), qMin(from + block, end), same.data());
        }
    }
    for (std::vector<int> &list : same)
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](int k) { return m_shared.meetsNothing(k); }),
                   list.end());
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        for (int r = 0; r < task.rows; ++r)
            m_ring.finish(task.unitIndex + r, std::move(same[size_t(r)]));
        m_shared.done.notify_all();
    }
    m_shared.wakeWalk();
}

bool SinglePass::outerReady(int j)
{
    return m_shared.decodes.isDecoded(j);
}

bool SinglePass::copySamples(int i, float *out)
{
    m_shared.table.copy(i, out);
    return true;
}

bool SinglePass::takeUnit(int j, int unit, std::vector<int> &same)
{
    const qint64 index = m_shared.units.indexOf(j, unit);
    if (!m_ring.isDone(index))
        return false;
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    if (!m_ring.take(index, same))
        return false;
    // One slot of the ring is free: one more unit may be claimed.
    if (m_shared.workersWaiting > 0)
        m_shared.work.notify_one();
    return true;
}

void SinglePass::closeRow(int j)
{
    if (m_claimRow <= j) {
        m_claimRow = j + 1;
        m_claimUnit = 0;
    }
}

bool SinglePass::rowSettled(int j)
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    const qint64 end = m_shared.units.indexOf(j, m_shared.units.unitsOf(j));
    for (qint64 index = m_shared.units.indexOf(j, 0); index < end; ++index)
        if (m_ring.inWork(index))
            return false;
    return true;
}

void SinglePass::skipRow(int j)
{
    const qint64 begin = m_shared.units.indexOf(j, 0);
    const qint64 end = m_shared.units.indexOf(j, m_shared.units.unitsOf(j));
    std::unique_lock<std::mutex> lock(m_shared.mutex);
    // The row is closed (closeRow); units a worker took before that finish
    // first, so their slots are free before another unit takes them. The
    // walk has waited for them with rowSettled, keeping the window alive.
    for (qint64 index = begin; index < end; ++index) {
        m_shared.done.wait(lock, [&] { return !m_ring.inWork(index); });
        m_ring.release(index);
    }
    if (m_ring.passedBelow(end))
        m_shared.wakeWorkers();
}

void SinglePass::forEachDecode(const DecodeVisitor &each)
{
    const DecodeStage &decodes = m_shared.decodes;
    std::vector<float> values(static_cast<size_t>(m_shared.table.stride()));
    for (int i = 0; i < m_shared.count; ++i) {
        {
            // A decoded position's samples were written before it was marked.
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            if (!decodes.known(i))
                continue;
        }
        if (decodes.failure(i) == DecodeFailure::None)
            m_shared.table.copy(i, values.data());
        each(decodes.identity(i), decodes.bytesHash(i), decodes.failure(i), values.data(),
             decodes.colour(i));
    }
}

} // namespace tovix
