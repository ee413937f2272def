// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict pool's passes, for runs whose samples do not all fit the
// budget. A pass over outer rows [begin, end) holds those files' samples (the
// slab), judges each row against the later files of the slab, then streams
// every later file through two halves of slots in blocks, decoding it again,
// and judges each row against each block. Blocks are judged in order, one at
// a time, while the next is decoded; only the inner files judged the same
// are kept, appended to their row's list. The walk takes a unit once every
// block up to its last inner file is judged, as it takes a unit of the
// single pass. When the walk enters the pass's end, the next pass begins
// there.

#include "scan/run/verdictpool.h"

#include "scan/likeness/samplekernel.h"

#include <algorithm>

void VerdictPool::beginPass(int begin)
{
    m_passPending = false;
    ++m_passes;
    // The walk may look without the lock: the coverage goes first.
    m_covered = -1;
    m_coveredShown.store(-1, std::memory_order_release);
    m_passBegin = begin;
    m_slabEnd = qMin(m_count, begin + m_outerCap);
    m_passEnd = m_slabEnd;
    m_streamNext = m_slabEnd;
    m_releasedBelow = begin;
    m_nextHalf = 0;
    m_rowsPerTask = qMax(1, (m_slabEnd - begin) / (4 * qMax(m_workers, 1)));
    for (RowList &row : m_rowSame)
        row = RowList();
    m_listEntries = 0;
    std::fill(m_slotState.begin(), m_slotState.end(), 0);
    m_blocks.clear();
    Block slab;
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
bool VerdictPool::skippable(int position) const
{
    const size_t i = size_t(position);
    return m_decoded[i] &&
           (m_failure[i] != DecodeFailure::None || m_out[i].load(std::memory_order_relaxed));
}

bool VerdictPool::claimPassTask(Task &task)
{
    if (m_passPending)
        return false;
    // The oldest block is judged once it is decoded; the others wait their turn.
    if (!m_blocks.empty() && m_blocks.front().decodeNext == m_blocks.front().end &&
        m_blocks.front().decodesOut == 0 && m_blocks.front().rowNext < m_passEnd) {
        Block &front = m_blocks.front();
        task.kind = Task::PassVerdicts;
        task.block = &front;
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
            task.kind = Task::PassDecode;
            task.block = &block;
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
        if (m_streamNext >= m_count || streamBlocks >= 2)
            break;
        Block block;
        block.begin = m_streamNext;
        block.end = qMin(m_count, m_streamNext + m_half);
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
    if (!m_blocks.empty() && m_blocks.front().decodeNext == m_blocks.front().end &&
        m_blocks.front().decodesOut == 0 && m_blocks.front().rowNext < m_passEnd)
        return claimPassTask(task);
    return false;
}

void VerdictPool::writeSlot(int slot, const std::vector<float> &values)
{
    const int count = int(qMin<size_t>(values.size(), size_t(m_samples)));
    writeSamples(slot, values.data(), count);
    // A slot used before holds another file's samples beyond a short grid.
    for (int at = count; at < m_stride; ++at) {
        const size_t place = placeOf(slot, at);
        m_values[place] = 0.0f;
        m_bytes[place] = 0;
    }
}

void VerdictPool::runPassDecode(const Task &task)
{
    const size_t i = size_t(task.position);
    const auto picture = produceCanvasPicture(m_decoder, m_folderFd, m_setup.names[i], m_setup.side,
                                              m_setup.settings.step, m_setup.stretch);
    m_decodedAfresh.fetch_add(1, std::memory_order_relaxed);
    const DecodeResult &decoded = picture->decoded;
    if (decoded.ok)
        writeSlot(task.slot, picture->grid->values);
    bool watermarkMoved = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_decoded[i]) {
            // The file's first decode: its failure and identity for the run.
            m_failure[i] = decoded.ok ? DecodeFailure::None : decoded.failure;
            m_identity[i] = decoded.identity;
            m_bytesHash[i] = decoded.bytesHash;
            m_colour[i] = picture->colour;
            m_decoded[i] = 1;
            if (!decoded.ok)
                noteFailure(int(i));
            watermarkMoved = raiseWatermark();
            if (watermarkMoved)
                m_decodedBelow.store(m_watermark, std::memory_order_release);
        } else if (!decoded.ok && m_failure[i] == DecodeFailure::None) {
            // Broken since its first decode: reported when the walk reaches it.
            m_failure[i] = decoded.failure;
            noteFailure(int(i));
        }
        m_slotState[size_t(task.slot)] = decoded.ok ? 1 : 2;
        --task.block->decodesOut;
        --m_inFlight;
        settlePass();
        if (m_workersWaiting > 0)
            m_work.notify_all();
    }
    if (watermarkMoved)
        m_walkWake.notify_all();
}

void VerdictPool::runPassVerdicts(const Task &task)
{
    const Block &block = *task.block;
    thread_local std::vector<int> held;
    thread_local std::vector<int> rowSlots;
    thread_local std::vector<int> same;
    // The block's files with samples, still in play. The block was decoded
    // before this task was claimed, so its slots and failures stand.
    held.clear();
    for (int p = block.begin; p < block.end; ++p) {
        const int slot = block.slotBase + p - block.begin;
        if (m_slotState[size_t(slot)] == 1 && m_failure[size_t(p)] == DecodeFailure::None &&
            !m_out[size_t(p)].load(std::memory_order_relaxed))
            held.push_back(slot);
    }
    std::vector<std::pair<int, std::vector<int>>> found;
    for (int j = task.position; j < task.rowEnd; ++j) {
        const int outerSlot = j - m_passBegin;
        if (m_slotState[size_t(outerSlot)] != 1 || m_failure[size_t(j)] != DecodeFailure::None ||
            m_out[size_t(j)].load(std::memory_order_relaxed))
            continue;
        // In the slab only the files after the row meet it; in exact-match
        // mode only those of its group.
        rowSlots.clear();
        for (const int slot : held) {
            const int p = block.begin + slot - block.slotBase;
            if ((!block.slab || p > j) && m_group[size_t(p)] == m_group[size_t(j)])
                rowSlots.push_back(slot);
        }
        if (rowSlots.empty())
            continue;
        same.clear();
        judgeSlots(outerSlot, rowSlots.data(), int(rowSlots.size()), same);
        if (same.empty())
            continue;
        std::vector<int> positions;
        positions.reserve(same.size());
        for (const int slot : same)
            positions.push_back(block.begin + slot - block.slotBase);
        found.emplace_back(j, std::move(positions));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &row : found) {
            const int j = row.first;
            if (j >= m_passEnd || j < m_releasedBelow || m_rowGone[size_t(j)])
                continue;
            std::vector<int> &list = m_rowSame[size_t(j - m_passBegin)].same;
            list.insert(list.end(), row.second.begin(), row.second.end());
            m_listEntries += qint64(row.second.size());
        }
        // Lists too long for the budget: the last rows of the pass go to the
        // next one. The walk's own row stays, and its list drains as it goes.
        while (m_listEntries > m_listCap && m_passEnd - 1 > qMax(m_walkRow, m_passBegin))
            releaseRow(--m_passEnd);
        --task.block->verdictsOut;
        --m_inFlight;
        settlePass();
        if (m_workersWaiting > 0)
            m_work.notify_all();
    }
    m_walkWake.notify_all();
}

// Blocks judged by every row leave, in order; the next pass begins once the
// walk has asked for it and no task of this one is still out.
void VerdictPool::settlePass()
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
        m_walkWake.notify_all();
    }
    // Rows the walk passed meanwhile, out of play, need no pass.
    if (m_passPending && m_inFlight == 0 && qMax(m_passEnd, m_walkRow) < m_count)
        beginPass(qMax(m_passEnd, m_walkRow));
}

void VerdictPool::releaseRow(int row)
{
    if (row < m_passBegin || row >= m_passBegin + int(m_rowSame.size()))
        return;
    RowList &list = m_rowSame[size_t(row - m_passBegin)];
    m_listEntries -= qint64(list.same.size() - list.head);
    list = RowList();
}

bool VerdictPool::outerReady(int j)
{
    if (!isDecoded(j))
        return false;
    if (!m_windowed)
        return true;
    // Its decode of this pass has come in, so a failure since its first is known too.
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_passPending && j >= m_passBegin && j < m_slabEnd &&
           m_slotState[size_t(j - m_passBegin)] != 0;
}

void VerdictPool::walkReached(int j)
{
    if (!m_windowed)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_walkRow = j;
    for (; m_releasedBelow < qMin(j, m_passEnd); ++m_releasedBelow)
        releaseRow(m_releasedBelow);
    if (j >= m_passEnd && !m_passPending) {
        // Whatever this pass still had in hand is for rows behind the walk.
        m_passPending = true;
        settlePass();
        m_work.notify_all();
    }
}
