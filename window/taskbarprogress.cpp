// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/taskbarprogress.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QVariantMap>

namespace tovix {

// Every signal carries this URI, and objectPath() hashes it, so changing it also moves the object
// path.
QString TaskbarProgress::applicationUri()
{
    return QStringLiteral("application://tovix.desktop");
}

QString TaskbarProgress::objectPath()
{
    // Docks read the signal from any path; one per application, named by a
    // hash of its URI as other launchers do, keeps entries apart.
    const QByteArray hash =
        QCryptographicHash::hash(applicationUri().toUtf8(), QCryptographicHash::Md5).toHex();
    return QStringLiteral("/com/canonical/unity/launcherentry/") + QString::fromLatin1(hash);
}

QString TaskbarProgress::interfaceName()
{
    return QStringLiteral("com.canonical.Unity.LauncherEntry");
}

TaskbarProgress::TaskbarProgress(QDBusConnection bus) : m_bus(std::move(bus)) {}

void TaskbarProgress::runStarted(const RunStart &)
{
    // Zero counts as already shown, so progress() stays silent until the first whole thousandth.
    m_shownThousandths = 0;
    send(0.0, true);
}

void TaskbarProgress::progress(qint64 done, qint64 total)
{
    // A total of zero would divide by zero below. The negative marker drops reports outside a run,
    // which would make the bar visible again.
    if (total <= 0 || m_shownThousandths < 0)
        return;
    // Multiplying before dividing keeps the fraction in integers, rounded down: 1 of 3 pairs gives
    // 333, and 2 of 3 gives 666.
    const int thousandths = int(done * 1000 / total);
    if (thousandths == m_shownThousandths)
        return;
    m_shownThousandths = thousandths;
    send(double(done) / double(total), true);
}

void TaskbarProgress::runFinished(qint64, qint64, qint64, bool)
{
    // Back to the no-run marker, so a late progress() sends nothing until the next runStarted().
    m_shownThousandths = -1;
    send(0.0, false);
}

void TaskbarProgress::send(double fraction, bool visible)
{
    // A bus given to the constructor is kept; otherwise the session bus is fetched at the first
    // send and reused.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath(), interfaceName(), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction);
    properties.insert(QStringLiteral("progress-visible"), visible);
    // Argument order is part of the signal's signature: the URI string, then the property map.
    signal << applicationUri() << properties;
    m_bus->send(signal);
}

} // namespace tovix
