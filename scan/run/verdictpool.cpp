// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/verdictpool.h"

#include "scan/likeness/samplekernel.h"
#include "scan/run/enginethreads.h"
#include "scan/store/decodestore.h"

#include <QHash>

#include <fcntl.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace {

// Files the store knows, looked up by one task.
constexpr int kKnownDecodesATask = 32;

// A unit is about this many chunks of inner files' bytes read before the
// count's first test (SampleKernel::headChunks): tens of microseconds of
// counting, long enough that claiming it and handing it over (a lock each)
// cost nothing beside the count, short enough to keep every core busy.
constexpr int kChunksPerUnit = 1 << 17;
// A unit also holds at least one inner file for every few samples of the
// outer one: it begins by forming the outer file's bounds, a cost that grows
// with the samples, while a pair's count mostly ends within its first
// chunks. Only the finest steps (1 and 2) reach this.
constexpr int kSamplesPerInnerFile = 4;
// The bytes of a tile's block of inner files' head chunks: half of L1.
constexpr int kTileBlockBytes = 24 << 10;

// A tile reads a chunk of many files from every chunk run at once, each run
// pages apart: with 4 KB pages that is more pages than the TLB holds. Huge
// pages, where the kernel gives them for the asking, make it a few. Only the
// whole 2 MB pages inside the block can be huge.
void adviseHugePages(void *block, size_t bytes)
{
    constexpr quintptr kHuge = quintptr(2) << 20;
    const quintptr begin = (quintptr(block) + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (quintptr(block) + bytes) & ~(kHuge - 1);
    if (block && end > begin)
        madvise(reinterpret_cast<void *>(begin), size_t(end - begin), MADV_HUGEPAGE);
}

} // namespace

int VerdictPool::tileBlockFiles(int samples, int stride, qint64 needed)
{
    // A longer head is read chunk by chunk for all rows at once by the
    // kernel itself (SampleKernel::agreeingTile): any block will do.
    const int head = SampleKernel::headChunks(samples, stride, needed);
    return head == 1 ? kTileBlockBytes / SampleKernel::kChunk : 4096;
}

qint64 VerdictPool::bytesPerFile(int side, int step)
{
    return qint64(SampleKernel::paddedStride(gridSamples(side, step))) *
               qint64(sizeof(float) + sizeof(quint8)) +
           qint64(sizeof(qint32));
}

VerdictPool::VerdictPool(const PictureDecoder &decoder, Setup setup)
    : m_decoder(decoder), m_setup(std::move(setup)), m_count(int(m_setup.names.size()))
{
    m_clock.start();
    // Read by now: the run weighed it against the budget before the pool.
    m_storeHasEntries = m_setup.store && m_setup.store->loadedEntries() > 0;
    // "." of an open folder is that folder, whatever its path names by now.
    if (m_setup.fs && m_setup.folderFd >= 0)
        m_folderFd = m_setup.fs->openAt(m_setup.folderFd, ".", O_RDONLY | O_DIRECTORY);
    if (m_setup.fs && m_setup.holdingFd >= 0)
        m_holdingFd = m_setup.fs->openAt(m_setup.holdingFd, ".", O_RDONLY | O_DIRECTORY);
    const int step = qMax(m_setup.settings.step, 1);
    m_samples = gridSamples(m_setup.side, step);
    m_stride = SampleKernel::paddedStride(m_samples);
    m_needed = SampleKernel::neededMatches(m_samples, m_setup.settings.threshold);
    m_reach = SampleKernel::sumReach(m_samples, m_setup.settings.tolerance, m_needed);
    // Every file's samples at once when they fit the budget; else passes.
    const qint64 perFile = bytesPerFile(m_setup.side, step);
    m_windowed = m_setup.memoryBudget > 0 && qint64(m_count) * perFile > m_setup.memoryBudget;
    m_unitSize =
        m_setup.unitSize > 0
            ? m_setup.unitSize
            : qBound(16,
                     qMax(kChunksPerUnit / SampleKernel::headChunks(m_samples, m_stride, m_needed),
                          m_stride / kSamplesPerInnerFile),
                     1 << 17);
    // Where every file meets every later one, a row is one unit, and rows
    // are judged a few at a time (kTileRows) against the same inner files.
    m_tiled = m_setup.unitSize <= 0 && !m_setup.equalLengthsOnly && !m_windowed;
    if (m_tiled)
        m_unitSize = qMax(m_unitSize, m_count);

    const size_t n = size_t(m_count);
    m_group.resize(n);
    m_rank.resize(n);
    if (m_setup.equalLengthsOnly) {
        QHash<qint64, int> groupOfLength;
        for (size_t i = 0; i < n; ++i) {
            auto it = groupOfLength.find(m_setup.lengths[i]);
            if (it == groupOfLength.end()) {
                it = groupOfLength.insert(m_setup.lengths[i], int(m_members.size()));
                m_members.emplace_back();
            }
            m_group[i] = *it;
        }
    } else {
        m_members.emplace_back();
    }
    for (size_t i = 0; i < n; ++i) {
        std::vector<int> &group = m_members[size_t(m_group[i])];
        m_rank[i] = int(group.size());
        group.push_back(int(i));
    }
    m_unitStart.resize(n + 1, 0);
    for (size_t j = 0; j < n; ++j) {
        const qint64 inner = qint64(m_members[size_t(m_group[j])].size()) - qint64(m_rank[j]) - 1;
        m_unitStart[j + 1] = m_unitStart[j] + (inner + m_unitSize - 1) / m_unitSize;
    }

    // With passes, the slots of a pass: a window of outer files and the
    // stream's two halves.
    m_slots = m_count;
    if (m_windowed) {
        const qint64 wanted =
            qMax<qint64>(3, m_setup.memoryBudget / 4 * 3 / qMax<qint64>(perFile, 1));
        m_half = int(qMax<qint64>(1, wanted / 8));
        m_outerCap = int(qMax<qint64>(1, wanted - 2 * qint64(m_half)));
        m_slots = m_outerCap + 2 * m_half;
        m_listCap = m_setup.memoryBudget / 4 / qint64(sizeof(int));
        m_slotState.assign(size_t(m_slots), 0);
        m_rowSame.resize(size_t(m_outerCap));
    }
    const size_t slotCount = size_t(m_slots);
    m_chunkFiles = m_slots | 1;
    const size_t room = size_t(m_chunkFiles) * size_t(m_stride);
    m_values.reset(static_cast<float *>(std::calloc(room, sizeof(float))));
    m_bytes.reset(static_cast<quint8 *>(std::calloc(room, 1)));
    adviseHugePages(m_values.get(), room * sizeof(float));
    adviseHugePages(m_bytes.get(), room);
    m_sums.reset(static_cast<qint32 *>(std::calloc(qMax<size_t>(slotCount, 1), sizeof(qint32))));
    if (!m_values || !m_bytes || !m_sums)
        throw std::bad_alloc();
    m_failure.assign(n, 0);
    m_identity.resize(n);
    m_bytesHash.assign(n, 0);
    m_out.reset(new std::atomic<bool>[n]());
    m_decoded.assign(n, 0);
    m_rowGone.assign(n, 0);
}

VerdictPool::~VerdictPool() = default;

void VerdictPool::closeFolders()
{
    // Through the seam while it is known to be alive: the run has ended and
    // the last reader is done. The destructor may run after the seam is gone.
    if (m_folderFd >= 0)
        m_setup.fs->close(m_folderFd);
    if (m_holdingFd >= 0)
        m_setup.fs->close(m_holdingFd);
    m_folderFd = m_holdingFd = -1;
}

void VerdictPool::copySlot(int slot, float *out) const
{
    for (int c = 0; c < m_stride / SampleKernel::kChunk; ++c)
        std::copy_n(samples(slot) + qint64(c) * chunkStride(), SampleKernel::kChunk,
                    out + c * SampleKernel::kChunk);
}

bool VerdictPool::copySamples(int i, float *out)
{
    if (!m_windowed) {
        copySlot(i, out);
        return true;
    }
    int slot = -1;
    {
        // A slot of the pass is written once, before it is marked, and kept
        // until the walk itself lets the pass go (walkReached).
        std::lock_guard<std::mutex> lock(m_mutex);
        if (i >= m_passBegin && i < m_slabEnd && m_slotState[size_t(i - m_passBegin)] == 1)
            slot = i - m_passBegin;
    }
    if (slot >= 0) {
        copySlot(slot, out);
        return true;
    }
    // Not held now: decoded again, as the pass would.
    const auto picture = produceCanvasPicture(m_decoder, m_folderFd, m_setup.names[size_t(i)],
                                              m_setup.side, m_setup.settings.step, m_setup.stretch);
    if (!picture->decoded.ok)
        return false;
    const std::vector<float> &values = picture->grid->values;
    std::fill_n(out, m_stride, 0.0f);
    std::copy_n(values.begin(), qMin<size_t>(values.size(), size_t(m_samples)), out);
    return true;
}

void VerdictPool::writeSamples(int slot, const void *values, int count)
{
    const char *const from = static_cast<const char *>(values);
    qint32 sum = 0;
    for (int at = 0; at < count; ++at) {
        float value;
        std::memcpy(&value, from + size_t(at) * sizeof value, sizeof value);
        const size_t place = placeOf(slot, at);
        m_values[place] = value;
        m_bytes[place] = SampleKernel::sampleByte(value);
        sum += m_bytes[place];
    }
    m_sums[size_t(slot)] = sum;
}

void VerdictPool::holdBounds(int outerSlot, HeldBounds &held) const
{
    for (auto *buffer : {&held.outer, &held.lower, &held.upper})
        buffer->resize(size_t(m_stride));
    held.lowerBytes.resize(size_t(m_stride));
    held.upperBytes.resize(size_t(m_stride));
    copySlot(outerSlot, held.outer.data());
    SampleKernel::fillBounds(held.outer.data(), m_samples, m_stride, m_setup.settings.tolerance,
                             held.lower.data(), held.upper.data());
    SampleKernel::fillByteBounds(held.lower.data(), held.upper.data(), m_stride,
                                 held.lowerBytes.data(), held.upperBytes.data());
    held.sum = m_sums[size_t(outerSlot)];
}

SampleKernel::OuterBounds VerdictPool::outerBounds(const HeldBounds &held) const
{
    return {held.lower.data(),      held.upper.data(), held.lowerBytes.data(),
            held.upperBytes.data(), held.sum,          m_reach};
}

SampleKernel::SampleStore VerdictPool::store() const
{
    return {m_values.get(), m_bytes.get(), chunkStride(), m_sums.get()};
}

void VerdictPool::judgeHeld(const HeldBounds &held, const int *files, int count,
                            std::vector<int> &same) const
{
    SampleKernel::agreeingFiles(outerBounds(held), store(), m_samples, m_stride, m_needed, files,
                                count, same);
}

void VerdictPool::judgeSlots(int outerSlot, const int *files, int count, std::vector<int> &same)
{
    thread_local HeldBounds held;
    holdBounds(outerSlot, held);
    judgeHeld(held, files, count, same);
}

int VerdictPool::unitBegin(int j, int unit) const
{
    return m_rank[size_t(j)] + 1 + unit * m_unitSize;
}

int VerdictPool::unitEnd(int j, int unit) const
{
    const int size = int(m_members[size_t(m_group[size_t(j)])].size());
    return qMin(unitBegin(j, unit) + m_unitSize, size);
}

void VerdictPool::startWorkers(int threads, int decoders)
{
    const int workers = qMin(qMax(threads, 0), qMax(m_count, 1));
    // A pass's decodes and verdicts come in turns: there a decoder would
    // only stand idle.
    const int decodeOnly = m_windowed ? 0 : qMin(qMax(decoders, 0), m_count);
    // Enough units ahead of the walk that no core runs dry while it catches up,
    // tiles of units each.
    m_ring.resize(size_t(qMax(256, 64 * kTileRows * qMax(workers, 1))));
    m_doneUnit.reset(new std::atomic<qint64>[m_ring.size()]);
    for (size_t slot = 0; slot < m_ring.size(); ++slot)
        m_doneUnit[slot].store(-1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto start = [this](bool decodesOnly) {
        ++m_workersRunning;
        try {
            EngineThreads::start(
                [self = shared_from_this(), decodesOnly] { self->work(decodesOnly); });
            return true;
        } catch (const std::exception &) {
            // No thread to be had (its stack is memory too): fewer workers.
            --m_workersRunning;
            return false;
        }
    };
    while (m_workers < workers && start(false))
        ++m_workers;
    for (int i = 0; i < decodeOnly; ++i)
        if (!start(true))
            break;
    // The workers wait for the lock: the first pass is set up before they look.
    if (m_windowed)
        beginPass(0);
}

void VerdictPool::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_workersRunning == 0)
        closeFolders();
    m_work.notify_all();
}

void VerdictPool::waitForWorkers()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_workersRunning == 0; });
}

bool VerdictPool::claimDecode(Task &task)
{
    DisplayDecodes::Wanted wanted;
    if (m_displays.claim(wanted)) {
        task.kind = Task::Display;
        task.position = wanted.position;
        task.inHolding = wanted.inHolding;
        task.name = std::move(wanted.name);
        return true;
    }
    if (!m_windowed && m_nextDecode < m_count) {
        // A file the store knows costs a look-up; taken one at a time, the
        // workers would spend the run queued on this lock and on the wake-ups.
        // Only with entries to look up, and never so many that a few
        // workers are left with the files that must be decoded after all.
        task.kind = Task::Decode;
        task.position = m_nextDecode;
        task.rows =
            m_storeHasEntries
                ? qBound(1, (m_count - m_nextDecode) / (4 * qMax(m_workers, 1)), kKnownDecodesATask)
                : 1;
        m_nextDecode += task.rows;
        return true;
    }
    return false;
}

bool VerdictPool::claim(Task &task)
{
    if (claimDecode(task))
        return true;
    if (m_windowed)
        return claimPassTask(task);
    while (m_claimRow < m_count) {
        const int j = m_claimRow;
        const int units = unitsOf(j);
        if (units == 0 || m_rowGone[size_t(j)]) {
            ++m_claimRow;
            m_claimUnit = 0;
            continue;
        }
        const qint64 index = m_unitStart[size_t(j)] + m_claimUnit;
        if (index >= m_consumed + qint64(m_ring.size()))
            return false;
        const int lastInner = members(groupOf(j))[size_t(unitEnd(j, m_claimUnit) - 1)];
        if (lastInner >= m_watermark)
            return false;
        if (m_failure[size_t(j)] != DecodeFailure::None) {
            ++m_claimRow;
            m_claimUnit = 0;
            continue;
        }
        UnitSlot &slot = slotOf(index);
        slot.unit = index;
        slot.state = 1;
        task.kind = Task::Verdicts;
        task.position = j;
        task.unit = m_claimUnit;
        task.unitIndex = index;
        task.rows = 1;
        if (++m_claimUnit == units) {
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
void VerdictPool::extendTile(Task &task)
{
    while (task.unit == 0 && task.rows < kTileRows && m_claimRow < m_count) {
        const int j = m_claimRow;
        const qint64 index = m_unitStart[size_t(j)];
        if (unitsOf(j) != 1 || m_rowGone[size_t(j)] ||
            m_failure[size_t(j)] != DecodeFailure::None || index != task.unitIndex + task.rows ||
            index >= m_consumed + qint64(m_ring.size()) ||
            members(groupOf(j))[size_t(unitEnd(j, 0) - 1)] >= m_watermark)
            return;
        UnitSlot &slot = slotOf(index);
        slot.unit = index;
        slot.state = 1;
        ++task.rows;
        ++m_claimRow;
    }
}

void VerdictPool::runTask(const Task &task)
{
    switch (task.kind) {
    case Task::None:
        return;
    case Task::PassDecode:
        runPassDecode(task);
        return;
    case Task::PassVerdicts:
        runPassVerdicts(task);
        return;
    case Task::Display:
        m_displays.decode({0, task.position, task.inHolding, task.name}, m_decoder, m_folderFd,
                          m_holdingFd, m_setup.side, m_setup.stretch);
        return;
    case Task::Decode:
        for (int p = task.position; p < task.position + task.rows; ++p)
            decodeOne(size_t(p));
        finishDecodes(task.position, task.rows);
        return;
    case Task::Verdicts:
        runVerdicts(task);
        return;
    }
}

void VerdictPool::runVerdicts(const Task &task)
{
    // Every inner file of the unit is counted, then the few judged the same
    // are checked: sifting them all beforehand costs more than the counts it
    // saves. A tile's rows take the inner files a block at a time, each row
    // in turn, so that a block is read from the shared cache once.
    thread_local std::vector<HeldBounds> held;
    if (held.size() < size_t(task.rows))
        held.resize(size_t(task.rows));
    std::vector<std::vector<int>> same(size_t(task.rows));
    const int j = task.position;
    const std::vector<int> &inner = members(groupOf(j));
    const int block = task.rows == 1 ? unitEnd(j, task.unit) - unitBegin(j, task.unit)
                                     : tileBlockFiles(m_samples, m_stride, m_needed);
    for (int r = 0; r < task.rows; ++r)
        holdBounds(j + r, held[size_t(r)]);
    const int begin = unitBegin(j, task.unit);
    const int end = unitEnd(j, task.unit);
    if (task.rows == 1) {
        judgeHeld(held[0], inner.data() + begin, end - begin, same[0]);
    } else {
        std::vector<SampleKernel::OuterBounds> outers;
        for (int r = 0; r < task.rows; ++r)
            outers.push_back(outerBounds(held[size_t(r)]));
        std::vector<int> rowFirst(static_cast<size_t>(task.rows));
        for (int from = begin; from < end; from += block) {
            // Row j + r meets the inner files after it, in its own unit.
            for (int r = 0; r < task.rows; ++r)
                rowFirst[size_t(r)] = qMax(from, unitBegin(j + r, task.unit));
            SampleKernel::agreeingTile(outers.data(), task.rows, store(), m_samples, m_stride,
                                       m_needed, inner.data(), rowFirst.data(),
                                       qMin(from + block, end), same.data());
        }
    }
    for (std::vector<int> &list : same) {
        // A failed file has no samples; one out of play meets nothing more.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](int k) {
                                      return m_failure[size_t(k)] != DecodeFailure::None ||
                                             m_out[size_t(k)].load(std::memory_order_relaxed);
                                  }),
                   list.end());
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int r = 0; r < task.rows; ++r) {
            const qint64 index = task.unitIndex + r;
            UnitSlot &slot = slotOf(index);
            slot.same = std::move(same[size_t(r)]);
            slot.state = 2;
            doneUnitOf(index).store(index, std::memory_order_release);
        }
        m_done.notify_all();
    }
    m_walkWake.notify_all();
}

void VerdictPool::decodeOne(size_t i)
{
    // A file whose open descriptor shows an identity the store knows is
    // not decoded: its samples or failure come from the store. One that
    // differs only in its change time is read, and known by its bytes.
    const DecodeStore::Entry *kept = nullptr;
    // An empty store knows no file: asking it would cost every decode a look
    // by name and two look-ups for nothing.
    DecodeStore *store = m_windowed || !m_storeHasEntries ? nullptr : m_setup.store.get();
    using Known = PictureDecoder::Known;
    const auto known = [&](const FileIdentity &identity, const quint64 *bytesHash) {
        if (bytesHash)
            return kept && kept->bytesHash == *bytesHash ? Known::Yes : Known::No;
        bool ifSameBytes = false;
        kept = store->find(identity, &ifSameBytes);
        return !kept ? Known::No : ifSameBytes ? Known::IfSameBytes : Known::Yes;
    };
    const auto picture = produceCanvasPicture(
        m_decoder, m_folderFd, m_setup.names[i], m_setup.side, m_setup.settings.step,
        m_setup.stretch, store ? PictureDecoder::KnownFile(known) : PictureDecoder::KnownFile());
    const DecodeResult &decoded = picture->decoded;
    // A known file carries a hash only when its bytes had to be read.
    std::atomic<qint64> &count = !decoded.known      ? m_decodedAfresh
                                 : decoded.bytesHash ? m_knownByBytes
                                                     : m_fromStore;
    count.fetch_add(1, std::memory_order_relaxed);
    if (decoded.known) {
        const bool ok = kept->failure == DecodeFailure::None;
        if (ok)
            writeSamples(int(i), kept->values, m_samples);
        m_failure[i] = ok ? DecodeFailure::None : kept->failure;
        m_identity[i] = decoded.identity;
        m_bytesHash[i] = kept->bytesHash;
        return;
    }
    if (decoded.ok) {
        const std::vector<float> &values = picture->grid->values;
        writeSamples(int(i), values.data(), int(qMin<size_t>(values.size(), size_t(m_samples))));
    }
    m_failure[i] = decoded.ok ? DecodeFailure::None : decoded.failure;
    m_identity[i] = decoded.identity;
    m_bytesHash[i] = decoded.bytesHash;
}

void VerdictPool::finishDecodes(int first, int count)
{
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = first; i < first + count; ++i) {
            m_decoded[size_t(i)] = 1;
            if (m_failure[size_t(i)] != DecodeFailure::None) {
                noteFailure(i);
                failed = true;
            }
        }
        const bool moved = raiseWatermark();
        // Only a higher watermark lets anyone on: woken for less, every
        // waiting thread would queue for the lock to find nothing new.
        if (!moved && !failed)
            return;
        // Published after the failures: a walk that sees the watermark sees them.
        m_decodedBelow.store(m_watermark, std::memory_order_release);
        if (m_workersWaiting > 0 && moved)
            m_work.notify_all();
    }
    m_walkWake.notify_all();
}

void VerdictPool::noteFailure(int i)
{
    m_newFailures.push_back(i);
    m_hasNewFailures.store(true, std::memory_order_relaxed);
}

bool VerdictPool::raiseWatermark()
{
    const int before = m_watermark;
    while (m_watermark < m_count && m_decoded[size_t(m_watermark)])
        ++m_watermark;
    if (m_watermark == m_count && before < m_count)
        m_allDecodedNs = m_clock.nsecsElapsed();
    return m_watermark != before;
}

void VerdictPool::work(bool decodesOnly)
{
    // Below the window's thread: when the cores are busy, the run and its
    // event handling come first. Linux changes only this thread's priority.
    setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 5);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Task task;
        if (decodesOnly) {
            // Once every decode is under way, the core is the run's thread's.
            if (m_cancelled || m_nextDecode >= m_count || !claimDecode(task))
                break;
        } else {
            while (!m_cancelled && !claim(task)) {
                ++m_workersWaiting;
                m_work.wait(lock);
                --m_workersWaiting;
            }
        }
        if (m_cancelled)
            break;
        lock.unlock();
        const bool ran = runGuarded(task);
        lock.lock();
        if (!ran) {
            // The walk hears of it and ends the run; the other workers stop.
            m_outOfMemory.store(true, std::memory_order_release);
            m_cancelled = true;
            m_work.notify_all();
            m_walkWake.notify_all();
        }
    }
    if (--m_workersRunning == 0)
        closeFolders();
    m_done.notify_all();
}

bool VerdictPool::runGuarded(const Task &task)
{
    try {
        runTask(task);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool VerdictPool::helpOnce()
{
    Task task;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!claim(task))
            return false;
    }
    runTask(task);
    return true;
}

// The walk's questions are answered without the workers' lock while the
// answer is "not yet": a worker holding that lock when it loses its core
// (workers run below the window's priority) would hold up the window.
bool VerdictPool::isDecoded(int i) const
{
    return i < m_decodedBelow.load(std::memory_order_acquire);
}

void VerdictPool::takeFailures(std::vector<int> &failed)
{
    if (!m_hasNewFailures.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    failed.insert(failed.end(), m_newFailures.begin(), m_newFailures.end());
    m_newFailures.clear();
    m_hasNewFailures.store(false, std::memory_order_relaxed);
}

bool VerdictPool::takeUnit(int j, int unit, std::vector<int> &same)
{
    if (m_windowed) {
        const int last = members(groupOf(j))[size_t(unitEnd(j, unit) - 1)];
        if (m_passBeginShown.load(std::memory_order_acquire) > j ||
            m_coveredShown.load(std::memory_order_acquire) <= last)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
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
    const qint64 index = m_unitStart[size_t(j)] + unit;
    if (doneUnitOf(index).load(std::memory_order_acquire) != index)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    UnitSlot &slot = slotOf(index);
    if (slot.unit != index || slot.state != 2)
        return false;
    same = std::move(slot.same);
    freeSlot(index);
    m_consumed = index + 1;
    // One slot of the ring is free: one more unit may be claimed.
    if (m_workersWaiting > 0)
        m_work.notify_one();
    return true;
}

void VerdictPool::closeRow(int j)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rowGone[size_t(j)] = 1;
    if (m_windowed) {
        releaseRow(j);
        return;
    }
    if (m_claimRow <= j) {
        m_claimRow = j + 1;
        m_claimUnit = 0;
    }
}

bool VerdictPool::rowSettled(int j)
{
    // With passes a row's verdicts come in under the lock, and a closed row takes none.
    if (m_windowed)
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (qint64 index = m_unitStart[size_t(j)]; index < m_unitStart[size_t(j) + 1]; ++index) {
        const UnitSlot &slot = slotOf(index);
        if (slot.unit == index && slot.state == 1)
            return false;
    }
    return true;
}

void VerdictPool::skipRow(int j)
{
    if (m_windowed)
        return;
    const qint64 begin = m_unitStart[size_t(j)];
    const qint64 end = m_unitStart[size_t(j) + 1];
    std::unique_lock<std::mutex> lock(m_mutex);
    // The row is closed (closeRow); units a worker took before that finish
    // first, so their slots are free before another unit takes them. The
    // walk has waited for them with rowSettled, keeping the window alive.
    for (qint64 index = begin; index < end; ++index) {
        UnitSlot &slot = slotOf(index);
        m_done.wait(lock, [&] { return slot.unit != index || slot.state != 1; });
        if (slot.unit == index)
            freeSlot(index);
    }
    if (end > m_consumed) {
        m_consumed = end;
        if (m_workersWaiting > 0)
            m_work.notify_all();
    }
}

void VerdictPool::markOut(int i, bool outerGone)
{
    m_out[size_t(i)].store(true, std::memory_order_relaxed);
    if (outerGone) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rowGone[size_t(i)] = 1;
        if (m_windowed)
            releaseRow(i);
    }
}

void VerdictPool::waitForProgress(int ms)
{
    // A lock of the walk's own: workers only notify, outside their lock. A
    // wake-up lost between the walk's check and this wait costs one timeout.
    std::unique_lock<std::mutex> lock(m_walkMutex);
    m_walkWake.wait_for(lock, std::chrono::milliseconds(ms));
}

void VerdictPool::freeSlot(qint64 unitIndex)
{
    slotOf(unitIndex) = UnitSlot();
    doneUnitOf(unitIndex).store(-1, std::memory_order_relaxed);
}

void VerdictPool::wakeWorker()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_workersWaiting > 0)
        m_work.notify_one();
}

VerdictPool::DecodeCounts VerdictPool::decodeCounts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_fromStore.load(std::memory_order_relaxed),
            m_knownByBytes.load(std::memory_order_relaxed),
            m_decodedAfresh.load(std::memory_order_relaxed), m_allDecodedNs};
}

void VerdictPool::forEachDecode(
    const std::function<void(const FileIdentity &, quint64, int, const float *)> &each)
{
    if (m_windowed)
        return;
    std::vector<float> values(static_cast<size_t>(m_stride));
    for (int i = 0; i < m_count; ++i) {
        {
            // A decoded position's samples were written before it was marked.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_decoded[size_t(i)])
                continue;
        }
        if (m_failure[size_t(i)] == DecodeFailure::None)
            copySlot(i, values.data());
        each(m_identity[size_t(i)], m_bytesHash[size_t(i)], m_failure[size_t(i)], values.data());
    }
}
