// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/scanobserver.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

namespace tovix {

// After a run that moved something, a desktop notification saying how many
// files moved, with an action that opens the review. Sent when the run's
// summary has been dismissed, through org.freedesktop.Notifications, only
// when a notification server is on the session bus: silence otherwise. It
// carries no expiry and no transient hint, so it stays in the desktop's list.
class ReviewNotification : public QObject, public ScanObserver
{
    Q_OBJECT
public:
    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();
    static QString actionKey();

    explicit ReviewNotification(QObject *parent = nullptr);
    explicit ReviewNotification(QDBusConnection bus, QObject *parent = nullptr);

    void runStarted(const RunStart &start) override;
    void runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped) override;

    // The last run's notification, if it moved something; at most once per run.
    // False when nothing was sent.
    bool sendIfMoved();

signals:
    void reviewRequested(const QByteArray &folder);

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection &bus();
    bool serverPresent();

    std::optional<QDBusConnection> m_bus;
    bool m_listening = false;
    QByteArray m_folder;
    qint64 m_moved = 0;
    bool m_dryRun = false;
    // Sent notifications by id, each with its folder.
    QHash<uint, QByteArray> m_sent;
};

} // namespace tovix
