// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/reviewnotification.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tovix {

// Remembers what the last run moved and, when asked, announces it over D-Bus and turns a click on
// the announcement into reviewRequested(). runStarted() and runFinished() record the folder and
// the count, and sendIfMoved() uses the count up. The server's reply supplies an id, kept with the
// folder in m_sent, and a later ActionInvoked signal is matched against those ids. The order
// needed is start, finish, then send.
QString ReviewNotification::serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

QString ReviewNotification::objectPath()
{
    return QStringLiteral("/org/freedesktop/Notifications");
}

QString ReviewNotification::interfaceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

// Sent as an action's key in Notify and compared again in actionInvoked(), so both must use this
// one value.
QString ReviewNotification::actionKey()
{
    return QStringLiteral("review");
}

ReviewNotification::ReviewNotification(QObject *parent) : QObject(parent) {}

// With a bus given here, bus() never opens the session bus.
ReviewNotification::ReviewNotification(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
}

QDBusConnection &ReviewNotification::bus()
{
    // Reached at the first notification only: a slow bus never holds up the start.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

void ReviewNotification::runStarted(const RunStart &start)
{
    m_folder = start.folder;
    m_dryRun = start.dryRun;
    // Cleared at the start, so a run that never reports its finish cannot announce the count of
    // the one before.
    m_moved = 0;
}

void ReviewNotification::runFinished(qint64, qint64 moved, qint64, bool)
{
    m_moved = m_dryRun ? 0 : moved;
}

bool ReviewNotification::serverPresent()
{
    if (!bus().isConnected())
        return false;
    QDBusConnectionInterface *interface = bus().interface();
    if (!interface)
        return false;
    if (interface->isServiceRegistered(serviceName()))
        return true;
    // A server that is not running still counts if the bus can start it by name, which the Notify
    // call then brings about.
    const QDBusReply<QStringList> activatable = interface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(serviceName());
}

bool ReviewNotification::sendIfMoved()
{
    // Taken and cleared before the server is looked for: with 3 moved, the first call uses up the
    // 3 and a second returns false, even if the first found no server.
    const qint64 moved = m_moved;
    m_moved = 0;
    if (moved <= 0 || !serverPresent())
        return false;
    // Subscribed once, before the first Notify goes out; later notifications share the
    // subscription and are told apart by id.
    if (!m_listening) {
        bus().connect(serviceName(), objectPath(), interfaceName(), QStringLiteral("ActionInvoked"),
                      this, SLOT(actionInvoked(uint, QString)));
        bus().connect(serviceName(), objectPath(), interfaceName(),
                      QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
        m_listening = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(),
                                                       QStringLiteral("Notify"));
    const QString label = QStringLiteral("移動を確認する");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tovix"));
    // The order and the exact types make up the call's D-Bus signature, hence uint(0), which
    // replaces no earlier notification, and int(-1), which leaves the expiry to the server.
    // Actions alternate key and label; "default" is the click on the notification itself.
    call << QStringLiteral("Tovix") << uint(0) << QStringLiteral("tovix")
         << QStringLiteral("Tovix_Temp へ移しました")
         << QStringLiteral("%1 個のファイルを Tovix_Temp へ移しました。").arg(moved)
         << QStringList{QStringLiteral("default"), label, actionKey(), label} << hints << int(-1);
    // Never waited for: the window goes on while the server answers.
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    // Copied for the lambda, since another run may change m_folder before the reply arrives.
    const QByteArray folder = m_folder;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher *w) {
                const QDBusPendingReply<uint> reply = *w;
                // An error reply gives no id, so nothing is remembered for it.
                if (reply.isValid())
                    m_sent.insert(reply.value(), folder);
                w->deleteLater();
            });
    return true;
}

void ReviewNotification::actionInvoked(uint id, const QString &action)
{
    // The signal also arrives for other programs' notifications; an id not in m_sent is ignored.
    const auto sent = m_sent.constFind(id);
    if (sent == m_sent.constEnd() || (action != actionKey() && action != QStringLiteral("default")))
        return;
    emit reviewRequested(sent.value());
}

void ReviewNotification::notificationClosed(uint id, uint reason)
{
    // Expired (1) it is still in the desktop's list and its action may come
    // later; dismissed (2) or closed (3), nothing more comes of it.
    if (reason != 1)
        m_sent.remove(id);
}

} // namespace tovix
