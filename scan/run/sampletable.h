// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/likeness/likeness.h"
#include "scan/likeness/samplekernel.h"

#include <QtGlobal>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tovix {

// The samples of the files the pool holds at once, a slot each, in the
// chunked layout the sample kernel reads (chunk c of every slot together,
// slot by slot, or in an order given), with each value's byte and each
// slot's byte sum; and the judging of slots against an outer one. A slot is
// written by one worker before the pool makes it known under its lock, and
// only read afterwards.
class SampleTable
{
public:
    // What one file's samples take: its values, their bytes and their sum.
    static qint64 bytesPerFile(int side, int step);

    SampleTable(const EffectiveSettings &settings, int side);
    // Room for that many slots, zeroed; throws std::bad_alloc. `order`, when
    // given, lists every slot in the order they lie in the store, so that
    // files judged together lie side by side (exact-match mode's groups);
    // else slot s lies s-th.
    void allocate(int slotCount, std::vector<int> order = {});

    int samples() const { return m_samples; }
    int stride() const { return m_stride; }
    qint64 needed() const { return m_needed; }
    const EffectiveSettings &settings() const { return m_settings; }

    // Values [0, count) into the slot, with their bytes; `values` need not be
    // aligned (a store entry's are not).
    void write(int slot, const void *values, int count);
    // A slot used before: the values written, and the rest of its stride cleared.
    void rewrite(int slot, const std::vector<float> &values);
    // The slot's samples, contiguous.
    void copy(int slot, float *out) const;

    // An outer file's agreeing ranges, held for many counts.
    struct HeldBounds
    {
        std::vector<float> outer;
        std::vector<float> lower;
        std::vector<float> upper;
        std::vector<quint8> lowerBytes;
        std::vector<quint8> upperBytes;
        qint32 sum = 0;
    };
    void hold(int outerSlot, HeldBounds &held) const;
    SampleKernel::OuterBounds bounds(const HeldBounds &held) const;
    // What the kernel reads: with an order given, its files are not the
    // slots; fileOf and slotOf translate.
    SampleKernel::SampleStore store() const;
    int fileOf(int slot) const { return m_fileOf.empty() ? slot : m_fileOf[size_t(slot)]; }
    int slotOf(int file) const { return m_slotOf.empty() ? file : m_slotOf[size_t(file)]; }
    // Appends to `same` the slots of `slotList` that agree enough with the held
    // outer file, or with the one in outerSlot.
    void judge(const HeldBounds &held, const int *slotList, int count,
               std::vector<int> &same) const;
    void judgeSlot(int outerSlot, const int *slotList, int count, std::vector<int> &same) const;

private:
    qint64 chunkStride() const { return qint64(m_chunkFiles) * SampleKernel::kChunk; }
    // Where value `at` of a slot lies in the chunked layout.
    size_t placeOf(int slot, int at) const
    {
        return size_t(at / SampleKernel::kChunk) * size_t(chunkStride()) +
               size_t(fileOf(slot)) * SampleKernel::kChunk + size_t(at % SampleKernel::kChunk);
    }

    const EffectiveSettings m_settings;
    int m_samples = 0;
    int m_stride = 0;
    qint64 m_needed = 0;
    qint64 m_reach = -1; // SampleKernel::sumReach of the run's settings
    // Files' room in each chunk's run: the slots, made odd, so that a file's
    // chunks, a run apart, fall in different sets of the caches.
    int m_chunkFiles = 1;
    // With an order: each slot's file in store(), and each file's slot.
    std::vector<int> m_fileOf;
    std::vector<int> m_slotOf;
    // Zeroed by calloc, whose large blocks come as untouched pages: the run's
    // thread does not spend tens of milliseconds clearing them before its
    // first yield; each page is zeroed when a worker first writes it.
    struct FreeBlock
    {
        void operator()(void *block) const { std::free(block); }
    };
    std::unique_ptr<float[], FreeBlock> m_values;
    // The values' bytes (SampleKernel::sampleByte), in the same layout.
    std::unique_ptr<quint8[], FreeBlock> m_bytes;
    // Each file's sum of its bytes, for the sum bound of strict settings.
    std::unique_ptr<qint32[], FreeBlock> m_sums;
};

} // namespace tovix
