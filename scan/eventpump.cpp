/*
 * Processes pending Qt events, throttled by a timer restarted after each processing pass.
 */
#include "eventpump.h"

#include <QCoreApplication>

void EventPump::pump()
{
    if (m_since.isValid() && m_since.elapsed() < m_intervalMs)
        return;
    pumpNow();
}

void EventPump::pumpNow()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_since.start();
}
