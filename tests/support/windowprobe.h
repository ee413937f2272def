// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

namespace tovix {

// The main window as a test sees it: its controls by name, its caption, and
// which of them are enabled.
namespace WindowProbe {

// Every control of the window, in layout order.
QStringList controlNames();
// The nine that the exact-match switch greys.
QStringList toleranceNames();

template <typename Control = QWidget> Control *control(const QWidget &window, const QString &name)
{
    return window.findChild<Control *>(name);
}

struct State
{
    QString caption;
    QStringList enabled; // in layout order
    bool operator==(const State &other) const
    {
        return caption == other.caption && enabled == other.enabled;
    }
};
State state(const QWidget &window);
// The expected states: idle (tolerance controls as the switch leaves them) and running.
State idle(bool toleranceEnabled = true);
State running();

// The test folder field, typed into as a user would type.
void typeFolder(QWidget &window, const QString &text);

// Runs the action once, inside the first yield of the next run that handles
// the window's events after the run has reached its first file.
void atFirstFile(QWidget &window, std::function<void()> action);

// The same picture four times, byte for byte: a.jpg to d.jpg in the folder.
void writeFourCopies(const QString &folder);

// For QCOMPARE's failure messages.
char *toString(const State &state);

} // namespace WindowProbe

} // namespace tovix
