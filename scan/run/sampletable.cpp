// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/sampletable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tovix {

namespace {

// A tile reads a chunk of many files from every chunk run at once, each run
// pages apart: with 4 KB pages that is more pages than the TLB holds. Huge
// pages, where the kernel gives them for the asking, make it a few. Only the
// whole 2 MB pages inside the block can be huge.
void adviseHugePages(void *block, size_t bytes)
{
    constexpr quintptr kHuge = quintptr(2) << 20;
    // The start is rounded up and the end down to 2 MB. A 4 MB block at address 3 MB spans 3 to 7
    // MB, so only 4 to 6 MB is advised; a block holding no whole huge page leaves end at or below
    // begin.
    const quintptr begin = (quintptr(block) + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (quintptr(block) + bytes) & ~(kHuge - 1);
    // The null test matters because allocate() calls this before it checks its allocations. The
    // result of madvise is ignored, since the memory works the same without huge pages.
    if (block && end > begin)
        madvise(reinterpret_cast<void *>(begin), size_t(end - begin), MADV_HUGEPAGE);
}

} // namespace

qint64 SampleTable::bytesPerFile(int side, int step)
{
    return qint64(SampleKernel::paddedStride(gridSamples(side, step))) *
               qint64(sizeof(float) + sizeof(quint8)) +
           qint64(sizeof(qint32));
}

SampleTable::SampleTable(const EffectiveSettings &settings, int side) : m_settings(settings)
{
    // A step below 1 counts as 1 here. The three values below build on this count, so it must come
    // first.
    m_samples = gridSamples(side, qMax(m_settings.step, 1));
    m_stride = SampleKernel::paddedStride(m_samples);
    m_needed = SampleKernel::neededMatches(m_samples, m_settings.threshold);
    m_reach = SampleKernel::sumReach(m_samples, m_settings.tolerance, m_needed);
}

void SampleTable::allocate(int slotCount, std::vector<int> order)
{
    // An order must name each slot once, within 0 to slotCount - 1, since its entries index
    // m_fileOf unchecked. The loop inverts it: order {2, 0, 1} gives m_fileOf {1, 2, 0}.
    m_slotOf = std::move(order);
    m_fileOf.assign(m_slotOf.empty() ? 0 : size_t(slotCount), 0);
    for (size_t file = 0; file < m_slotOf.size(); ++file)
        m_fileOf[size_t(m_slotOf[file])] = int(file);
    // Setting the lowest bit turns 8 into 9, leaves 7 alone and makes 0 into 1.
    m_chunkFiles = slotCount | 1;
    const size_t room = size_t(m_chunkFiles) * size_t(m_stride);
    m_values.reset(static_cast<float *>(std::calloc(room, sizeof(float))));
    m_bytes.reset(static_cast<quint8 *>(std::calloc(room, 1)));
    adviseHugePages(m_values.get(), room * sizeof(float));
    adviseHugePages(m_bytes.get(), room);
    // At least one sum is asked for, because calloc may return null for zero elements and the test
    // below would take that for a failure.
    m_sums.reset(
        static_cast<qint32 *>(std::calloc(qMax<size_t>(size_t(slotCount), 1), sizeof(qint32))));
    if (!m_values || !m_bytes || !m_sums)
        throw std::bad_alloc();
}

void SampleTable::write(int slot, const void *values, int count)
{
    const char *const from = static_cast<const char *>(values);
    // Only the bytes written here are summed, so those past count must be zero for the sum to
    // match the slot: calloc leaves them so, and rewrite() clears them.
    qint32 sum = 0;
    for (int at = 0; at < count; ++at) {
        float value;
        std::memcpy(&value, from + size_t(at) * sizeof value, sizeof value);
        const size_t place = placeOf(slot, at);
        m_values[place] = value;
        m_bytes[place] = SampleKernel::sampleByte(value);
        sum += m_bytes[place];
    }
    m_sums[size_t(fileOf(slot))] = sum;
}

void SampleTable::rewrite(int slot, const std::vector<float> &values)
{
    // Values beyond the grid's samples are dropped, and a shorter list is padded with zeros below.
    const int count = int(qMin<size_t>(values.size(), size_t(m_samples)));
    write(slot, values.data(), count);
    // A slot used before holds another file's samples beyond a short grid.
    for (int at = count; at < m_stride; ++at) {
        const size_t place = placeOf(slot, at);
        m_values[place] = 0.0f;
        m_bytes[place] = 0;
    }
}

void SampleTable::copy(int slot, float *out) const
{
    // Chunk c of file f starts at (c * m_chunkFiles + f) * kChunk: with room for 9 files, chunk 3
    // of file 2 starts 29 chunks in. The caller's buffer must hold m_stride floats.
    const float *first = m_values.get() + size_t(fileOf(slot)) * size_t(SampleKernel::kChunk);
    for (int c = 0; c < m_stride / SampleKernel::kChunk; ++c)
        std::copy_n(first + qint64(c) * chunkStride(), SampleKernel::kChunk,
                    out + c * SampleKernel::kChunk);
}

void SampleTable::hold(int outerSlot, HeldBounds &held) const
{
    for (auto *buffer : {&held.outer, &held.lower, &held.upper})
        buffer->resize(size_t(m_stride));
    held.lowerBytes.resize(size_t(m_stride));
    held.upperBytes.resize(size_t(m_stride));
    copy(outerSlot, held.outer.data());
    SampleKernel::fillBounds(held.outer.data(), m_samples, m_stride, m_settings.tolerance,
                             held.lower.data(), held.upper.data());
    // The byte bounds are worked out from the float bounds, so those must be filled first.
    SampleKernel::fillByteBounds(held.lower.data(), held.upper.data(), m_stride,
                                 held.lowerBytes.data(), held.upperBytes.data());
    held.sum = m_sums[size_t(fileOf(outerSlot))];
}

SampleKernel::OuterBounds SampleTable::bounds(const HeldBounds &held) const
{
    // These are pointers into held's buffers, so held must outlive their use and not be refilled
    // meanwhile.
    return {held.lower.data(),      held.upper.data(), held.lowerBytes.data(),
            held.upperBytes.data(), held.sum,          m_reach};
}

SampleKernel::SampleStore SampleTable::store() const
{
    return {m_values.get(), m_bytes.get(), chunkStride(), m_sums.get()};
}

void SampleTable::judge(const HeldBounds &held, const int *slotList, int count,
                        std::vector<int> &same) const
{
    if (m_slotOf.empty()) {
        SampleKernel::agreeingFiles(bounds(held), store(), m_samples, m_stride, m_needed, slotList,
                                    count, same);
        return;
    }
    // Each thread keeps its own list, so concurrent calls do not collide and its memory is reused.
    thread_local std::vector<int> files;
    files.resize(size_t(qMax(count, 0)));
    for (int i = 0; i < count; ++i)
        files[size_t(i)] = m_fileOf[size_t(slotList[i])];
    // The caller's list may already hold slots from earlier calls; only entries appended from here
    // on are file numbers to translate back.
    const size_t before = same.size();
    SampleKernel::agreeingFiles(bounds(held), store(), m_samples, m_stride, m_needed, files.data(),
                                count, same);
    for (size_t k = before; k < same.size(); ++k)
        same[k] = m_slotOf[size_t(same[k])];
}

void SampleTable::judgeSlot(int outerSlot, const int *slotList, int count,
                            std::vector<int> &same) const
{
    thread_local HeldBounds held;
    hold(outerSlot, held);
    judge(held, slotList, count, same);
}

} // namespace tovix
