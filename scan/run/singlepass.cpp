// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/singlepass.h"

#include "scan/likeness/samplekernel.h"
#include "scan/run/poolshared.h"

#include <algorithm>
#include <numeric>

namespace tovix {

namespace {

// The bytes of a tile's block of inner files' head chunks: half of L1.
constexpr int kTileBlockBytes = 24 << 10;
// The most rows a group's task takes (Task::block holds a bit for each after
// the first); where a row meets more than a tile's block of files, a tile's
// rows.
constexpr int kGroupRows = 64;
// A task of the schedule's: a group's rows (SinglePass::extendGroup).
constexpr int kGroupTask = 1;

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
    m_grouped = asked <= 0 && shared.setup.equalLengthsOnly;
    shared.units.layOut(unitSize);
    std::vector<int> order;
    if (m_grouped) {
        m_claimedAhead.assign(size_t(shared.count), 0);
        m_files.resize(size_t(shared.count));
        std::iota(m_files.begin(), m_files.end(), 0);
        // Each length's files side by side, so that a row's files are neighbours.
        order.reserve(size_t(shared.count));
        for (int i = 0; i < shared.count; ++i)
            if (shared.units.rankOf(i) == 0) {
                const std::vector<int> &members = shared.units.members(shared.units.groupOf(i));
                order.insert(order.end(), members.begin(), members.end());
            }
    }
    shared.table.allocate(shared.count, std::move(order));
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
        if (count == 0 || m_shared.rowGone[size_t(j)] || (m_grouped && m_claimedAhead[size_t(j)])) {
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
            else if (m_grouped && count == 1)
                extendGroup(task);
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

// The later rows of a claimed row's group join its task while each is one
// unit that may be judged now: up to kGroupRows, or a tile's rows where the
// claimed row meets more than a block of files. Rows left out (out of the
// ring's reach, gone or failed) are claimed, or passed, as they would be alone.
void SinglePass::extendGroup(Task &task)
{
    const UnitLayout &units = m_shared.units;
    const SampleTable &table = m_shared.table;
    const int j = task.position;
    const std::vector<int> &members = units.members(units.groupOf(j));
    const int first = units.rankOf(j);
    const int files = int(members.size()) - first;
    if (files < 3)
        return;
    const int block = tileBlockFiles(table.samples(), table.stride(), table.needed());
    const int most = files - 1 > block ? kTileRows : kGroupRows;
    quint64 rows = 0;
    int taken = 1;
    for (int m = first + 1; m < int(members.size()) - 1 && m - first <= kGroupRows && taken < most;
         ++m) {
        const int k = members[size_t(m)];
        const qint64 index = units.indexOf(k, 0);
        if (!m_ring.inReach(index))
            break;
        if (units.unitsOf(k) != 1 || m_shared.rowGone[size_t(k)] || m_claimedAhead[size_t(k)] ||
            m_shared.decodes.failure(k) != DecodeFailure::None || !claimable(k, index))
            continue;
        m_ring.claim(index);
        m_claimedAhead[size_t(k)] = 1;
        rows |= quint64(1) << (m - first - 1);
        ++taken;
    }
    if (rows == 0)
        return;
    task.kind = kGroupTask;
    task.block = qint64(rows);
}

void SinglePass::runGroup(const Task &task)
{
    // The group's files lie side by side in the store: its rows are judged
    // as a tile, a block of files at a time, as every file meets every later
    // one outside exact-match mode.
    const SampleTable &table = m_shared.table;
    const UnitLayout &units = m_shared.units;
    const int j = task.position;
    const std::vector<int> &members = units.members(units.groupOf(j));
    const int first = units.rankOf(j);
    // Member m of the group is file base + m of the store.
    const int base = table.fileOf(members[0]);
    std::vector<int> rankAt = {first};
    for (int b = 0; b < kGroupRows; ++b)
        if (quint64(task.block) >> b & 1)
            rankAt.push_back(first + b + 1);
    const int rows = int(rankAt.size());
    thread_local std::vector<SampleTable::HeldBounds> held;
    if (held.size() < size_t(rows))
        held.resize(size_t(rows));
    std::vector<SampleKernel::OuterBounds> outers;
    for (int r = 0; r < rows; ++r) {
        table.hold(members[size_t(rankAt[size_t(r)])], held[size_t(r)]);
        outers.push_back(table.bounds(held[size_t(r)]));
    }
    std::vector<std::vector<int>> same(static_cast<size_t>(rows));
    std::vector<int> rowFirst(static_cast<size_t>(rows));
    const int end = base + int(members.size());
    const int block = tileBlockFiles(table.samples(), table.stride(), table.needed());
    for (int from = base + first + 1; from < end; from += block) {
        for (int r = 0; r < rows; ++r)
            rowFirst[size_t(r)] = qMax(from, base + rankAt[size_t(r)] + 1);
        SampleKernel::agreeingTile(outers.data(), rows, table.store(), table.samples(),
                                   table.stride(), table.needed(), m_files.data(), rowFirst.data(),
                                   qMin(from + block, end), same.data());
    }
    for (std::vector<int> &list : same) {
        for (int &k : list)
            k = table.slotOf(k);
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](int k) { return m_shared.meetsNothing(k); }),
                   list.end());
    }
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        for (int r = 0; r < rows; ++r)
            m_ring.finish(units.indexOf(members[size_t(rankAt[size_t(r)])], 0),
                          std::move(same[size_t(r)]));
        m_shared.done.notify_all();
    }
    m_shared.wakeWalk();
}

void SinglePass::run(const Task &task)
{
    if (task.kind == kGroupTask) {
        runGroup(task);
        return;
    }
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
