// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/unitring.h"

namespace tovix {

// Keeps each unit in slot unit modulo slotCount, taking it from free through claimed to done and
// back, with an atomic copy of the finished unit's number for looks without the lock.
void UnitRing::resize(size_t slotCount)
{
    m_slots.resize(slotCount);
    m_doneUnit.reset(new std::atomic<qint64>[slotCount]);
    for (size_t slot = 0; slot < slotCount; ++slot)
        m_doneUnit[slot].store(-1, std::memory_order_relaxed);
}

void UnitRing::claim(qint64 unit)
{
    Slot &slot = slotOf(unit);
    slot.unit = unit;
    slot.state = 1;
}

void UnitRing::finish(qint64 unit, std::vector<int> same)
{
    Slot &slot = slotOf(unit);
    slot.same = std::move(same);
    slot.state = 2;
    doneUnitOf(unit).store(unit, std::memory_order_release);
}

bool UnitRing::take(qint64 unit, std::vector<int> &same)
{
    Slot &slot = slotOf(unit);
    if (slot.unit != unit || slot.state != 2)
        return false;
    same = std::move(slot.same);
    // Comes after the move, since it resets the whole slot, list included.
    release(unit);
    m_consumed = unit + 1;
    return true;
}

bool UnitRing::inWork(qint64 unit) const
{
    const Slot &slot = slotOf(unit);
    return slot.unit == unit && slot.state == 1;
}

void UnitRing::release(qint64 unit)
{
    // With 8 slots, units 3 and 11 share one: releasing 3 late must not wipe 11.
    if (slotOf(unit).unit != unit)
        return;
    slotOf(unit) = Slot();
    doneUnitOf(unit).store(-1, std::memory_order_relaxed);
}

bool UnitRing::passedBelow(qint64 end)
{
    // An end already passed leaves the reach as it is.
    if (end <= m_consumed)
        return false;
    m_consumed = end;
    return true;
}

} // namespace tovix
