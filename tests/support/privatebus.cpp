// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>

namespace tovix {

// Runs dbus-daemon as a child process with its files in a temporary folder, and ends it with the
// object. start() writes the configuration, launches the daemon, reads its address and then asks
// the bus itself what it could activate. A step that fails returns its reason at once; a daemon
// already running then stays up until the destructor, which waits for its end before the folder
// goes.
PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

QString PrivateBus::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no folder for the bus");
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    const QByteArray text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
        QFile::encodeName(m_dir.path()) +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    // write() may only fill the buffer, so flush() is checked too: a full disk can show up there
    // first.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
        return QStringLiteral("cannot write ") + config;
    file.close();

    // --nofork keeps the daemon the direct child that kill() reaches, and descriptor 1 is where
    // readLine() finds the address.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    if (!m_daemon.waitForStarted())
        return QStringLiteral("dbus-daemon (package dbus-daemon) does not start");
    if (!m_daemon.waitForReadyRead(10000))
        return QStringLiteral("dbus-daemon gave no address: ") +
               QString::fromUtf8(m_daemon.readAllStandardError());
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();

    const QString name = QStringLiteral("tovix-private-bus-check");
    QStringList activatable;
    {
        // The inner block lets go of this handle before disconnectFromBus() drops the named
        // connection.
        const QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        const QDBusReply<QStringList> reply = bus.isConnected()
                                                  ? bus.interface()->activatableServiceNames()
                                                  : QDBusReply<QStringList>();
        activatable = reply.value();
        // A failed call yields an empty list, which would look like success; the added entry turns
        // it into a failure.
        if (!reply.isValid())
            activatable << QStringLiteral("(no answer)");
    }
    QDBusConnection::disconnectFromBus(name);
    activatable.removeAll(QStringLiteral("org.freedesktop.DBus"));
    if (!activatable.isEmpty())
        return QStringLiteral("the private bus could start services: ") + activatable.join(' ');
    return {};
}

} // namespace tovix
