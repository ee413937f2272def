// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/unitlayout.h"

#include "scan/likeness/samplekernel.h"
#include "scan/run/sampletable.h"

#include <QHash>

namespace tovix {

namespace {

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

} // namespace

int UnitLayout::chosenSize(const SampleTable &table)
{
    const int head = SampleKernel::headChunks(table.samples(), table.stride(), table.needed());
    return qBound(16, qMax(kChunksPerUnit / head, table.stride() / kSamplesPerInnerFile), 1 << 17);
}

UnitLayout::UnitLayout(const std::vector<qint64> &lengths, bool equalLengthsOnly)
{
    const size_t n = lengths.size();
    m_group.resize(n);
    m_rank.resize(n);
    if (equalLengthsOnly) {
        QHash<qint64, int> groupOfLength;
        for (size_t i = 0; i < n; ++i) {
            auto it = groupOfLength.find(lengths[i]);
            if (it == groupOfLength.end()) {
                it = groupOfLength.insert(lengths[i], int(m_members.size()));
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
}

void UnitLayout::layOut(int unitSize)
{
    m_unitSize = unitSize;
    const size_t n = m_group.size();
    m_unitStart.assign(n + 1, 0);
    for (size_t j = 0; j < n; ++j) {
        const qint64 inner = qint64(m_members[size_t(m_group[j])].size()) - qint64(m_rank[j]) - 1;
        m_unitStart[j + 1] = m_unitStart[j] + (inner + m_unitSize - 1) / m_unitSize;
    }
}

int UnitLayout::unitEnd(int j, int unit) const
{
    const int size = int(m_members[size_t(m_group[size_t(j)])].size());
    return qMin(unitBegin(j, unit) + m_unitSize, size);
}

int UnitLayout::lastInner(int j, int unit) const
{
    return members(groupOf(j))[size_t(unitEnd(j, unit) - 1)];
}

} // namespace tovix
