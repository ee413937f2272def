// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

namespace tovix {

// The units worked out ahead of the walk, in a ring of slots: a worker
// claims the slot of a unit, fills it with the inner files judged the same,
// and the walk takes it, freeing the slot for a unit further on. A unit may
// be claimed only while it lies within the ring's reach of the walk.
//
// Methods take the pool's lock as held unless said otherwise.
class UnitRing
{
public:
    // Made once, before any worker starts.
    void resize(size_t slotCount);

    bool inReach(qint64 unit) const { return unit < m_consumed + qint64(m_slots.size()); }
    void claim(qint64 unit);
    void finish(qint64 unit, std::vector<int> same);
    // Without the lock: the unit is finished (take may have it).
    bool isDone(qint64 unit) const
    {
        return doneUnitOf(unit).load(std::memory_order_acquire) == unit;
    }
    // The finished unit, handed over for good; false when it is not finished.
    bool take(qint64 unit, std::vector<int> &same);
    // A worker is on the unit.
    bool inWork(qint64 unit) const;
    // Frees the unit's slot, finished or not claimed.
    void release(qint64 unit);
    // The walk is past every unit below `end`; true when that freed room.
    bool passedBelow(qint64 end);

private:
    struct Slot
    {
        qint64 unit = -1;
        int state = 0; // 0 free, 1 being computed, 2 done
        std::vector<int> same;
    };
    Slot &slotOf(qint64 unit) { return m_slots[size_t(unit % qint64(m_slots.size()))]; }
    const Slot &slotOf(qint64 unit) const { return m_slots[size_t(unit % qint64(m_slots.size()))]; }
    // The unit a slot holds finished verdicts of, or -1: read by the walk
    // without the lock, written under it.
    std::atomic<qint64> &doneUnitOf(qint64 unit) const
    {
        return m_doneUnit[size_t(unit % qint64(m_slots.size()))];
    }

    std::vector<Slot> m_slots;
    std::unique_ptr<std::atomic<qint64>[]> m_doneUnit;
    qint64 m_consumed = 0; // units the walk has passed
};

} // namespace tovix
