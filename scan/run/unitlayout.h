// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <vector>

namespace tovix {

class SampleTable;

// Which files meet and in what blocks. Files meet only within their group:
// all files, or, in exact-match mode, the files of one length, each group in
// listing order. An outer file meets the later members of its group in units
// of a few inner files, numbered across the whole run in the scan's order.
class UnitLayout
{
public:
    // Groups by length when equalLengthsOnly; one group of all files otherwise.
    UnitLayout(const std::vector<qint64> &lengths, bool equalLengthsOnly);
    // The inner files per unit the samples call for.
    static int chosenSize(const SampleTable &table);
    // The units, of unitSize inner files each.
    void layOut(int unitSize);

    int unitSize() const { return m_unitSize; }
    int groupOf(int i) const { return m_group[size_t(i)]; }
    int rankOf(int i) const { return m_rank[size_t(i)]; }
    const std::vector<int> &members(int group) const { return m_members[size_t(group)]; }

    // The units of outer position j: inner members [unitBegin, unitEnd) of its group.
    int unitsOf(int j) const { return int(m_unitStart[size_t(j) + 1] - m_unitStart[size_t(j)]); }
    int unitBegin(int j, int unit) const { return m_rank[size_t(j)] + 1 + unit * m_unitSize; }
    int unitEnd(int j, int unit) const;
    // Unit `unit` of row j across the run, and the last inner file it meets.
    qint64 indexOf(int j, int unit) const { return m_unitStart[size_t(j)] + unit; }
    int lastInner(int j, int unit) const;

private:
    std::vector<int> m_group;
    std::vector<int> m_rank;
    std::vector<std::vector<int>> m_members;
    std::vector<qint64> m_unitStart; // per outer position, prefix of unit counts
    int m_unitSize = 1;
};

} // namespace tovix
