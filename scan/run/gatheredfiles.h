// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/likeness/samplekernel.h"

#include <vector>

// A few files of a store copied side by side into a block of the same
// layout, so that a group whose members lie scattered over the store (files
// of one length, in exact-match mode) is judged as a tile of neighbours:
// its members' chunks are read from the shared cache once, by the copy,
// and from L1 by every pair after that. File s of the block is files[s].
class GatheredFiles
{
public:
    void gather(const SampleKernel::SampleStore &from, int stride, const int *files, int count);
    SampleKernel::SampleStore store() const;

private:
    std::vector<float> m_values;
    std::vector<quint8> m_bytes;
    std::vector<qint32> m_sums;
    qint64 m_chunkStride = SampleKernel::kChunk;
    bool m_hasSums = false;
};
