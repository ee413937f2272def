#include "windowprobe.h"

#include <QLineEdit>
#include <QTest>

namespace WindowProbe {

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
    s.enabled = QStringList{QStringLiteral("Pic1Main"), QStringLiteral("Pic2Main"),
                            QStringLiteral("Label4"),   QStringLiteral("Label5"),
                            QStringLiteral("Label1"),   QStringLiteral("CmdStop")};
    return s;
}

void typeFolder(QWidget &window, const QString &text)
{
    auto *field = control<QLineEdit>(window, QStringLiteral("Text1"));
    field->clear();
    QTest::keyClicks(field, text);
}

char *toString(const State &state)
{
    return qstrdup(qPrintable(QStringLiteral("\"%1\" enabled: %2")
                                  .arg(state.caption, state.enabled.join(QLatin1Char(' ')))));
}

} // namespace WindowProbe
