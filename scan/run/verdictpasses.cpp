// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/verdictpasses.h"

#include "scan/run/poolshared.h"

#include <algorithm>

namespace tovix {

VerdictPasses::VerdictPasses(PoolShared &shared) : m_shared(shared)
{
    const VerdictSetup &setup = shared.setup;
    const qint64 perFile = SampleTable::bytesPerFile(setup.side, qMax(setup.settings.step, 1));
    const qint64 wanted = qMax<qint64>(3, setup.memoryBudget / 4 * 3 / qMax<qint64>(perFile, 1));
    m_half = int(qMax<qint64>(1, wanted / 8));
    m_outerCap = int(qMax<qint64>(1, wanted - 2 * qint64(m_half)));
    const int slotCount = m_outerCap + 2 * m_half;
    m_listCap = setup.memoryBudget / 4 / qint64(sizeof(int));
    m_slotState.assign(size_t(slotCount), 0);
    m_rowSame.resize(size_t(m_outerCap));
    shared.units.layOut(setup.unitSize > 0 ? setup.unitSize : UnitLayout::chosenSize(shared.table));
    shared.table.allocate(slotCount);
}

void VerdictPasses::start()
{
    // The workers wait for the lock: the first pass is set up before they look.
    beginPass(0);
}

void VerdictPasses::beginPass(int begin)
{
    m_passPending = false;
    ++m_passes;
    // The walk may look without the lock: the coverage goes first.
    m_covered = -1;
    m_coveredShown.store(-1, std::memory_order_release);
    m_passBegin = begin;
    m_slabEnd = qMin(m_shared.count, begin + m_outerCap);
    m_passEnd = m_slabEnd;
    m_streamNext = m_slabEnd;
    m_releasedBelow = begin;
    m_nextHalf = 0;
    m_rowsPerTask = qMax(1, (m_slabEnd - begin) / (4 * qMax(m_shared.workers, 1)));
    for (RowList &row : m_rowSame)
        row = RowList();
    m_listEntries = 0;
    std::fill(m_slotState.begin(), m_slotState.end(), 0);
    m_blocks.clear();
    Block slab;
    slab.serial = m_nextSerial++;
    slab.begin = begin;
    slab.end = m_slabEnd;
    slab.slab = true;
    slab.decodeNext = begin;
    slab.rowNext = begin;
    m_blocks.push_back(slab);
    m_passBeginShown.store(begin, std::memory_order_release);
    settlePass();
}

// A file known to have failed or left play has no part in a pass.
bool VerdictPasses::skippable(int position) const
{
    return m_shared.decodes.known(position) && m_shared.meetsNothing(position);
}

// The oldest block is judged once it is decoded; the others wait their turn.
bool VerdictPasses::frontReady() const
{
    return !m_blocks.empty() && m_blocks.front().decodeNext == m_blocks.front().end &&
           m_blocks.front().decodesOut == 0 && m_blocks.front().rowNext < m_passEnd;
}

VerdictPasses::Block &VerdictPasses::blockOf(qint64 serial)
{
    // A block leaves only once none of its tasks is out.
    return *std::find_if(m_blocks.begin(), m_blocks.end(),
                         [serial](const Block &block) { return block.serial == serial; });
}

bool VerdictPasses::claim(Task &task)
{
    if (m_passPending)
        return false;
    if (frontReady()) {
        Block &front = m_blocks.front();
        task.kind = Verdicts;
        task.block = front.serial;
        task.position = front.rowNext;
        task.rowEnd = qMin(m_passEnd, front.rowNext + m_rowsPerTask);
        front.rowNext = task.rowEnd;
        ++front.verdictsOut;
        ++m_inFlight;
        return true;
    }
    for (;;) {
        for (Block &block : m_blocks) {
            while (block.decodeNext < block.end && skippable(block.decodeNext)) {
                m_slotState[size_t(block.slotBase + block.decodeNext - block.begin)] = 2;
                ++block.decodeNext;
            }
            if (block.decodeNext == block.end)
                continue;
            task.kind = Decode;
            task.block = block.serial;
            task.position = block.decodeNext;
            task.slot = block.slotBase + block.decodeNext - block.begin;
            ++block.decodeNext;
            ++block.decodesOut;
            ++m_inFlight;
            return true;
        }
        // A block of the stream may start in a half no block holds.
        const int streamBlocks =
            int(m_blocks.size()) - (!m_blocks.empty() && m_blocks.front().slab ? 1 : 0);
        if (m_streamNext >= m_shared.count || streamBlocks >= 2)
            break;
        Block block;
        block.serial = m_nextSerial++;
        block.begin = m_streamNext;
        block.end = qMin(m_shared.count, m_streamNext + m_half);
        block.slotBase = m_outerCap + m_nextHalf * m_half;
        block.decodeNext = block.begin;
        block.rowNext = m_passBegin;
        m_nextHalf ^= 1;
        m_streamNext = block.end;
        for (int slot = block.slotBase; slot < block.slotBase + m_half; ++slot)
            m_slotState[size_t(slot)] = 0;
        m_blocks.push_back(block);
    }
    // A block left with nothing to decode may be ready to judge, or judged.
    settlePass();
    if (frontReady())
        return claim(task);
    return false;
}

void VerdictPasses::run(const Task &task)
{
    if (task.kind == Decode)
        runDecode(task);
    else
        runVerdicts(task);
}

void VerdictPasses::runDecode(const Task &task)
{
    const auto picture = m_shared.decodes.decodeAfresh(task.position, m_shared.folderFd);
    const DecodeResult &decoded = picture->decoded;
    if (decoded.ok)
        m_shared.table.rewrite(task.slot, picture->grid->values);
    bool watermarkMoved = false;
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        watermarkMoved = m_shared.decodes.passDecoded(task.position, decoded, picture->colour);
        m_slotState[size_t(task.slot)] = decoded.ok ? 1 : 2;
        --blockOf(task.block).decodesOut;
        --m_inFlight;
        settlePass();
        m_shared.wakeWorkers();
    }
    if (watermarkMoved)
        m_shared.wakeWalk();
}

void VerdictPasses::runVerdicts(const Task &task)
{
    Block block;
    {
        // Its bounds stand while the task is out; a copy is read without the lock.
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        block = blockOf(task.block);
    }
    const UnitLayout &units = m_shared.units;
    thread_local std::vector<int> held;
    thread_local std::vector<int> rowSlots;
    thread_local std::vector<int> same;
    // The block's files with samples, still in play. The block was decoded
    // before this task was claimed, so its slots and failures stand.
    held.clear();
    for (int p = block.begin; p < block.end; ++p) {
        const int slot = block.slotBase + p - block.begin;
        if (m_slotState[size_t(slot)] == 1 && !m_shared.meetsNothing(p))
            held.push_back(slot);
    }
    std::vector<std::pair<int, std::vector<int>>> found;
    for (int j = task.position; j < task.rowEnd; ++j) {
        const int outerSlot = j - m_passBegin;
        if (m_slotState[size_t(outerSlot)] != 1 || m_shared.meetsNothing(j))
            continue;
        // In the slab only the files after the row meet it; in exact-match
        // mode only those of its group.
        rowSlots.clear();
        for (const int slot : held) {
            const int p = block.begin + slot - block.slotBase;
            if ((!block.slab || p > j) && units.groupOf(p) == units.groupOf(j))
                rowSlots.push_back(slot);
        }
        if (rowSlots.empty())
            continue;
        same.clear();
        m_shared.table.judgeSlot(outerSlot, rowSlots.data(), int(rowSlots.size()), same);
        if (same.empty())
            continue;
        std::vector<int> positions;
        positions.reserve(same.size());
        for (const int slot : same)
            positions.push_back(block.begin + slot - block.slotBase);
        found.emplace_back(j, std::move(positions));
    }
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        for (auto &row : found) {
            const int j = row.first;
            if (j >= m_passEnd || j < m_releasedBelow || m_shared.rowGone[size_t(j)])
                continue;
            std::vector<int> &list = m_rowSame[size_t(j - m_passBegin)].same;
            list.insert(list.end(), row.second.begin(), row.second.end());
            m_listEntries += qint64(row.second.size());
        }
        // Lists too long for the budget: the last rows of the pass go to the
        // next one. The walk's own row stays, and its list drains as it goes.
        while (m_listEntries > m_listCap && m_passEnd - 1 > qMax(m_walkRow, m_passBegin))
            releaseRow(--m_passEnd);
        --blockOf(task.block).verdictsOut;
        --m_inFlight;
        settlePass();
        m_shared.wakeWorkers();
    }
    m_shared.wakeWalk();
}

// Blocks judged by every row leave, in order; the next pass begins once the
// walk has asked for it and no task of this one is still out.
void VerdictPasses::settlePass()
{
    bool covered = false;
    while (!m_blocks.empty()) {
        const Block &front = m_blocks.front();
        if (front.decodeNext < front.end || front.decodesOut > 0 || front.rowNext < m_passEnd ||
            front.verdictsOut > 0)
            break;
        m_covered = front.end;
        m_blocks.pop_front();
        covered = true;
    }
    if (covered) {
        m_coveredShown.store(m_covered, std::memory_order_release);
        m_shared.wakeWalk();
    }
    // Rows the walk passed meanwhile, out of play, need no pass.
    if (m_passPending && m_inFlight == 0 && qMax(m_passEnd, m_walkRow) < m_shared.count)
        beginPass(qMax(m_passEnd, m_walkRow));
}

void VerdictPasses::releaseRow(int row)
{
    if (row < m_passBegin || row >= m_passBegin + int(m_rowSame.size()))
        return;
    RowList &list = m_rowSame[size_t(row - m_passBegin)];
    m_listEntries -= qint64(list.same.size() - list.head);
    list = RowList();
}

bool VerdictPasses::outerReady(int j)
{
    if (!m_shared.decodes.isDecoded(j))
        return false;
    // Its decode of this pass has come in, so a failure since its first is known too.
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    return !m_passPending && j >= m_passBegin && j < m_slabEnd &&
           m_slotState[size_t(j - m_passBegin)] != 0;
}

bool VerdictPasses::copySamples(int i, float *out)
{
    int slot = -1;
    {
        // A slot of the pass is written once, before it is marked, and kept
        // until the walk itself lets the pass go (walkReached).
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        if (i >= m_passBegin && i < m_slabEnd && m_slotState[size_t(i - m_passBegin)] == 1)
            slot = i - m_passBegin;
    }
    if (slot >= 0) {
        m_shared.table.copy(slot, out);
        return true;
    }
    // Not held now: decoded again, as the pass would.
    const VerdictSetup &setup = m_shared.setup;
    const auto picture =
        produceCanvasPicture(m_shared.decoder, m_shared.folderFd, setup.names[size_t(i)],
                             setup.side, setup.settings.step, setup.stretch);
    if (!picture->decoded.ok)
        return false;
    const std::vector<float> &values = picture->grid->values;
    const int samples = m_shared.table.samples();
    std::fill_n(out, m_shared.table.stride(), 0.0f);
    std::copy_n(values.begin(), qMin<size_t>(values.size(), size_t(samples)), out);
    return true;
}

void VerdictPasses::walkReached(int j)
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_walkRow = j;
    for (; m_releasedBelow < qMin(j, m_passEnd); ++m_releasedBelow)
        releaseRow(m_releasedBelow);
    if (j >= m_passEnd && !m_passPending) {
        // Whatever this pass still had in hand is for rows behind the walk.
        m_passPending = true;
        settlePass();
        m_shared.work.notify_all();
    }
}

bool VerdictPasses::takeUnit(int j, int unit, std::vector<int> &same)
{
    const int last = m_shared.units.lastInner(j, unit);
    if (m_passBeginShown.load(std::memory_order_acquire) > j ||
        m_coveredShown.load(std::memory_order_acquire) <= last)
        return false;
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    if (j < m_passBegin || j >= m_passEnd || m_covered <= last)
        return false;
    RowList &row = m_rowSame[size_t(j - m_passBegin)];
    same.clear();
    while (row.head < row.same.size() && row.same[row.head] <= last)
        same.push_back(row.same[row.head++]);
    m_listEntries -= qint64(same.size());
    if (row.head == row.same.size()) {
        row.same.clear();
        row.head = 0;
    }
    return true;
}

} // namespace tovix
