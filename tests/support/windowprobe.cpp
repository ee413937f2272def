// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/windowprobe.h"

#include "tests/support/fixtures.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace tovix {

namespace WindowProbe {

// Reads the main window through its controls' object names and builds the states a test expects to
// find there. The order of this list matters: state() and idle() both walk it, and State compares
// its enabled names in order. The other helpers drive the window, by typing a folder or by acting
// in the middle of a run.
QStringList controlNames()
{
    return {QStringLiteral("Pic1Main"), QStringLiteral("Pic2Main"), QStringLiteral("Label4"),
            QStringLiteral("Label5"),   QStringLiteral("Label1"),   QStringLiteral("Text1"),
            QStringLiteral("CmdPath"),  QStringLiteral("ChkItti"),  QStringLiteral("Label2"),
            QStringLiteral("Label7"),   QStringLiteral("ScrIro"),   QStringLiteral("CmdStart"),
            QStringLiteral("Label6"),   QStringLiteral("Label8"),   QStringLiteral("ScrHantei"),
            QStringLiteral("CmdStop"),  QStringLiteral("Label3"),   QStringLiteral("Label9"),
            QStringLiteral("CmdEnd"),   QStringLiteral("ScrSeido")};
}

QStringList toleranceNames()
{
    return {QStringLiteral("Label2"), QStringLiteral("Label3"),   QStringLiteral("Label6"),
            QStringLiteral("Label7"), QStringLiteral("Label8"),   QStringLiteral("Label9"),
            QStringLiteral("ScrIro"), QStringLiteral("ScrSeido"), QStringLiteral("ScrHantei")};
}

State state(const QWidget &window)
{
    State s;
    s.caption = window.windowTitle();
    for (const QString &name : controlNames()) {
        QWidget *w = control(window, name);
        // A control that is not found leaves an entry of its own, so the comparison fails with its
        // name instead of passing over it.
        if (!w)
            s.enabled << QStringLiteral("(missing %1)").arg(name);
        else if (w->isEnabled())
            s.enabled << name;
    }
    return s;
}

State idle(bool toleranceEnabled)
{
    State s;
    s.caption = QStringLiteral("Tovix");
    // Of the 20 controls, idle(true) leaves out CmdStop alone and lists 19; idle(false) also drops
    // the nine tolerance controls and lists 10.
    for (const QString &name : controlNames())
        if (name != QLatin1String("CmdStop") &&
            (toleranceEnabled || !toleranceNames().contains(name)))
            s.enabled << name;
    return s;
}

State running()
{
    State s;
    s.caption = QStringLiteral("Now. Pictures Checking...");
    // Written in the order of controlNames(), or it would not equal what state() returns.
    s.enabled = QStringList{QStringLiteral("Pic1Main"), QStringLiteral("Pic2Main"),
                            QStringLiteral("Label4"),   QStringLiteral("Label5"),
                            QStringLiteral("Label1"),   QStringLiteral("CmdStop")};
    return s;
}

void typeFolder(QWidget &window, const QString &text)
{
    auto *field = control<QLineEdit>(window, QStringLiteral("Text1"));
    // Emptied first, as the key clicks add to the text already there.
    field->clear();
    QTest::keyClicks(field, text);
}

char *toString(const State &state)
{
    // Qt Test frees the returned string with delete[], which is why it is made with qstrdup.
    return qstrdup(qPrintable(QStringLiteral("\"%1\" enabled: %2")
                                  .arg(state.caption, state.enabled.join(QLatin1Char(' ')))));
}

void atFirstFile(QWidget &window, std::function<void()> action)
{
    auto *poll = new QTimer(&window);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, action] {
        // Text in Label4 is the sign that a file has been reached. It must be empty when polling
        // starts, or the action runs too early.
        if (control<QLabel>(window, QStringLiteral("Label4"))->text().isEmpty())
            return;
        // Deletion is deferred because this lambda belongs to the timer's connection. The timer
        // stops before the action, which may handle events itself and would otherwise be entered
        // again.
        poll->deleteLater();
        poll->stop();
        action();
    });
    poll->start();
}

void writeFourCopies(const QString &folder)
{
    // Encoded once and written four times, so the files match byte for byte.
    const QByteArray jpeg = Fixtures::encode(Fixtures::pattern(1), "jpg");
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        Fixtures::writeFile(QFile::encodeName(QDir(folder).filePath(QLatin1String(name))), jpeg);
}

} // namespace WindowProbe

} // namespace tovix
