// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/expectedtexts.h"
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/windowprobe.h"
#include "window/form1.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tovix;

using WindowProbe::control;

namespace {

// The window, active, with a folder of four copies of a picture in its
// field and every message box answered.
struct Session
{
    QTemporaryDir storeDir;
    QTemporaryDir pictures;
    Form1 form{SettingsStore(storeDir.path())};
    MessageBoxWatcher boxes;

    Session()
    {
        WindowProbe::writeFourCopies(pictures.path());
        form.show();
        QApplication::setActiveWindow(&form);
        WindowProbe::typeFolder(form, pictures.path());
    }
    bool active() { return QTest::qWaitForWindowActive(&form); }
    int moved() const
    {
        return int(
            QDir(pictures.filePath(QStringLiteral("Tovix_Temp"))).entryList(QDir::Files).size());
    }
    // Presses a key where the window's keyboard is, as a user would. A
    // message box that was answered may have left no window active.
    void press(int key)
    {
        QApplication::setActiveWindow(&form);
        QTest::keyClick(form.focusWidget(), Qt::Key(key));
    }
    // Runs once the next run has reached its first file, inside its yield.
    void atFirstFile(std::function<void()> action)
    {
        WindowProbe::atFirstFile(form, std::move(action));
    }
};

QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

} // namespace

// The window without a mouse, and as a screen reader reads it.
class TestKeyboardAccess : public QObject
{
    Q_OBJECT
private slots:
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void returnInTheFolderFieldStarts();
    void escapeDuringARunStops();
    void escapeWhileIdleDoesNothing();
    void focusedScrollBarLooksDifferent();
    void controlsHaveTheirCaptionsAsNames_data();
    void controlsHaveTheirCaptionsAsNames();
    void canvasesAreNamedByTheirFiles();
};

void TestKeyboardAccess::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
}

void TestKeyboardAccess::returnPressesTheFocusedButton()
{
    QFETCH(int, key);
    Session s;
    QVERIFY(s.active());

    // Start has the keyboard first: the whole run, its summary at the end.
    s.press(key);
    QCOMPARE(s.boxes.texts().size(), 1);
    QVERIFY2(s.boxes.texts().first().startsWith(ExpectedTexts::summaryHead(4, 3, 0)),
             qPrintable(s.boxes.texts().first()));

    // End, reached by Tab, closes the window.
    s.press(Qt::Key_Tab);
    QCOMPARE(s.form.focusWidget()->objectName(), QStringLiteral("CmdEnd"));
    s.press(key);
    QVERIFY(!s.form.isVisible());
}

void TestKeyboardAccess::returnInTheFolderFieldStarts()
{
    Session s;
    QVERIFY(s.active());
    auto *field = control<QLineEdit>(s.form, "Text1");
    field->setFocus();
    s.press(Qt::Key_Return);
    QCOMPARE(s.boxes.texts().size(), 1);
    QCOMPARE(s.moved(), 3);
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());
}

void TestKeyboardAccess::escapeDuringARunStops()
{
    Session s;
    QVERIFY(s.active());
    QString focusDuringRun;
    s.atFirstFile([&] {
        focusDuringRun = s.form.focusWidget()->objectName();
        s.press(Qt::Key_Escape);
    });
    QTest::mouseClick(control<QPushButton>(s.form, "CmdStart"), Qt::LeftButton);

    QCOMPARE(focusDuringRun, QStringLiteral("CmdStop"));
    // Stopped at the first poll, after the first pair.
    QCOMPARE(s.boxes.texts().size(), 1);
    QVERIFY2(s.boxes.texts().first().startsWith(ExpectedTexts::summaryHead(4, 1, 0)),
             qPrintable(s.boxes.texts().first()));
    QCOMPARE(s.moved(), 1);
}

void TestKeyboardAccess::escapeWhileIdleDoesNothing()
{
    Session s;
    QVERIFY(s.active());
    s.press(Qt::Key_Escape);
    QVERIFY(s.form.isVisible());
    QVERIFY(s.boxes.texts().isEmpty());
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());
    // The next run is not stopped by it.
    QTest::mouseClick(control<QPushButton>(s.form, "CmdStart"), Qt::LeftButton);
    QCOMPARE(s.moved(), 3);
}

void TestKeyboardAccess::focusedScrollBarLooksDifferent()
{
    Session s;
    QVERIFY(s.active());
    auto *bar = control<QScrollBar>(s.form, "ScrIro");
    const QImage unfocused = bar->grab().toImage();
    bar->setFocus();
    QVERIFY(bar->hasFocus());
    const QImage focused = bar->grab().toImage();
    QVERIFY(focused != unfocused);
    control<QWidget>(s.form, "CmdStart")->setFocus();
    QCOMPARE(bar->grab().toImage(), unfocused);
}

void TestKeyboardAccess::controlsHaveTheirCaptionsAsNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Text1") << QStringLiteral("対象フォルダ");
    QTest::newRow("ScrIro") << QStringLiteral("色揺らぎレベル");
    QTest::newRow("ScrHantei") << QStringLiteral("判定レベル");
    QTest::newRow("ScrSeido") << QStringLiteral("精度");
    QTest::newRow("CmdStart") << QStringLiteral("開始");
}

void TestKeyboardAccess::controlsHaveTheirCaptionsAsNames()
{
    QFETCH(QString, name);
    Session s;
    QCOMPARE(accessibleName(control(s.form, QString::fromLatin1(QTest::currentDataTag()))), name);
}

void TestKeyboardAccess::canvasesAreNamedByTheirFiles()
{
    Session s;
    QString duringRun, captionDuringRun;
    s.atFirstFile([&] {
        duringRun = accessibleName(control(s.form, "Pic1Main"));
        captionDuringRun = control<QLabel>(s.form, "Label4")->text();
    });
    QTest::mouseClick(control<QPushButton>(s.form, "CmdStart"), Qt::LeftButton);
    QVERIFY(duringRun.endsWith(QStringLiteral(".jpg")));
    QCOMPARE(duringRun, captionDuringRun);
    // After the run each canvas is named by the file its caption shows.
    for (const auto &[canvas, caption] :
         {std::pair("Pic1Main", "Label4"), {"Pic2Main", "Label5"}}) {
        const QString file = control<QLabel>(s.form, caption)->text();
        QVERIFY(!file.isEmpty());
        QCOMPARE(accessibleName(control(s.form, canvas)), file);
    }
}

QTEST_MAIN(TestKeyboardAccess)
#include "tst_keyboardaccess.moc"
