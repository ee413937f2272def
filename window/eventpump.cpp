#include "window/eventpump.h"

#include <QCoreApplication>

#include <time.h>

qint64 EventPump::coarseNowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void EventPump::pump()
{
    if (m_lastNs >= 0 && coarseNowNs() - m_lastNs < m_intervalNs)
        return;
    pumpNow();
}

void EventPump::pumpNow()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_lastNs = coarseNowNs();
}
