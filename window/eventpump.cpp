// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/eventpump.h"

#include "scan/run/coarseclock.h"

#include <QCoreApplication>

namespace tovix {

void EventPump::pump()
{
    if (m_lastNs >= 0 && coarseNowNs() - m_lastNs < m_intervalNs)
        return;
    pumpNow();
}

void EventPump::pumpNow()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Read after the handlers return, so the interval is counted from their end, however long they
    // took.
    m_lastNs = coarseNowNs();
}

} // namespace tovix
