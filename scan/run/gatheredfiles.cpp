// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/gatheredfiles.h"

#include <algorithm>

// Copies the chosen files' values, bytes and, where the source has them, sums into one compact
// block, then hands out a view of it. The view points into the block's own vectors, so a later
// gather can leave it stale.
void GatheredFiles::gather(const SampleKernel::SampleStore &from, int stride, const int *files,
                           int count)
{
    using SampleKernel::kChunk;
    m_chunkStride = qint64(qMax(count, 1)) * kChunk;
    const int chunks = stride / kChunk;
    m_values.resize(size_t(m_chunkStride) * size_t(chunks));
    m_bytes.resize(m_values.size());
    for (int c = 0; c < chunks; ++c)
        for (int s = 0; s < count; ++s) {
            // Chunk c of file s starts at s * kChunk + c * stride: with three files gathered,
            // chunk 1 of file 2 lands at 5 * kChunk.
            const qint64 at = qint64(files[s]) * kChunk + c * from.chunkStride;
            const qint64 to = qint64(s) * kChunk + c * m_chunkStride;
            std::copy_n(from.values + at, kChunk, m_values.data() + to);
            std::copy_n(from.bytes + at, kChunk, m_bytes.data() + to);
        }
    m_hasSums = from.sums != nullptr;
    m_sums.resize(size_t(count));
    for (int s = 0; m_hasSums && s < count; ++s)
        m_sums[size_t(s)] = from.sums[files[s]];
}

SampleKernel::SampleStore GatheredFiles::store() const
{
    return {m_values.data(), m_bytes.data(), m_chunkStride, m_hasSums ? m_sums.data() : nullptr};
}
