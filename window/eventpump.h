// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace tovix {

// Hands the event loop its pending events, at most once every few
// milliseconds: often enough that a click on Stop or a close request takes
// effect at once and the window repaints, rarely enough that a run of millions
// of cached comparisons is not spent asking an idle event loop for work.
class EventPump
{
public:
    explicit EventPump(int intervalMs = 4) : m_intervalNs(qint64(intervalMs) * 1000000) {}

    void pump();
    void pumpNow();

private:
    qint64 m_intervalNs;
    qint64 m_lastNs = -1;
};

} // namespace tovix
