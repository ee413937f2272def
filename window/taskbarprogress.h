// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/scanobserver.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace tovix {

// A run's progress on the program's taskbar or dock entry, through the
// launcher-entry signal that task managers and docks listen for. The
// fraction is the share of pairs passed of all n(n-1)/2 pairs; it is sent
// only when its thousandth changes, so a long run sends at most a thousand
// signals. Cleared when the run ends, stopped or not. Without a session bus
// nothing is sent and nothing is said.
class TaskbarProgress : public ScanObserver
{
public:
    // The entry's desktop file, as docks match it.
    static QString applicationUri();
    static QString objectPath();
    static QString interfaceName();

    // The session bus, reached only when the first run starts, so that a
    // slow or missing bus never holds up the window's start.
    TaskbarProgress() = default;
    explicit TaskbarProgress(QDBusConnection bus);

    void runStarted(const RunStart &) override;
    void progress(qint64 done, qint64 total) override;
    void runFinished(qint64, qint64, qint64, bool) override;

private:
    void send(double fraction, bool visible);

    std::optional<QDBusConnection> m_bus;
    int m_shownThousandths = -1;
};

} // namespace tovix
