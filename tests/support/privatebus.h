// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tovix {

// A D-Bus session bus of the test's own: dbus-daemon with a configuration
// written here, which names no service directories, so that no service
// installed on the machine (a notification daemon, say) is ever started by
// activation, whatever the machine's session configuration holds.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Starts the daemon and checks that it can activate nothing. Returns why
    // that failed; empty when the bus is up.
    QString start();
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir; // the configuration and the socket
    QProcess m_daemon;
    QString m_address;
};

} // namespace tovix
