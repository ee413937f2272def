// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/picslots.h"
#include "tests/support/expectedtexts.h"
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/windowprobe.h"
#include "window/canvaswidget.h"
#include "window/form1.h"
#include "window/scanmessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace tovix;

using WindowProbe::control;

namespace {

// The window, its settings in a temporary folder, a folder of pictures, and
// every message box answered as soon as it shows.
struct Session
{
    QTemporaryDir storeDir;
    int storedItti;
    // A switch value stored by an earlier launch, before the window loads.
    bool stored = storedItti < 0 || SettingsStore(storeDir.path()).save(QString(), storedItti);
    QTemporaryDir pictures;
    Form1 form{SettingsStore(storeDir.path())};
    MessageBoxWatcher boxes;

    explicit Session(int itti = -1) : storedItti(itti)
    {
        form.show();
        WindowProbe::typeFolder(form, pictures.path());
    }

    QString path(const QString &name) const { return pictures.filePath(name); }
    void add(const QString &name, const QByteArray &content)
    {
        QVERIFY(Fixtures::writeFile(QFile::encodeName(path(name)), content));
    }
    // The same picture four times, byte for byte.
    void addFourCopies() { WindowProbe::writeFourCopies(pictures.path()); }
    QStringList names(const QString &folder = QString()) const
    {
        return QDir(folder.isEmpty() ? pictures.path() : path(folder))
            .entryList(QDir::Files, QDir::Name);
    }
    void start() { QTest::mouseClick(control<QPushButton>(form, "CmdStart"), Qt::LeftButton); }
    // Runs once inside the first yield of the next run that handles the
    // window's events, once the run has reached its first file. In a fresh
    // window that is the run's very first yield, before its first stop poll.
    void atFirstFile(std::function<void()> action)
    {
        WindowProbe::atFirstFile(form, std::move(action));
    }
    QImage canvas(int slot) const
    {
        return control<CanvasWidget>(form, slot == 1 ? "Pic1Main" : "Pic2Main")->image();
    }
};

QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(nothing)");
}

} // namespace

class TestRunLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void stopDuringRun();
    void missingFolder();
    void switchAfterRun_data();
    void switchAfterRun();
    void loadFailureBox();
    void keyboardFocusFollowsTheRun();
    void closeDuringRunThenClose();
};

void TestRunLifecycle::stopDuringRun()
{
    Session s;
    s.addFourCopies();
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());

    WindowProbe::State running, stopAsked, duringSummary;
    s.atFirstFile([&] {
        running = WindowProbe::state(s.form);
        QTest::mouseClick(control<QPushButton>(s.form, "CmdStop"), Qt::LeftButton);
        stopAsked = WindowProbe::state(s.form);
    });
    s.boxes.onShown = [&](QMessageBox &) { duringSummary = WindowProbe::state(s.form); };
    s.start();

    QCOMPARE(running, WindowProbe::running());
    QCOMPARE(stopAsked, WindowProbe::running());
    QCOMPARE(duringSummary, WindowProbe::running());
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());
    QVERIFY(s.canvas(1) != PicSlots().canvas(1));

    // Stopped at the first poll, after the first pair: one copy moved, with
    // the full count of the run.
    QCOMPARE(s.boxes.boxes.size(), 1);
    const MessageBoxWatcher::Box box = s.boxes.boxes.first();
    QVERIFY2(box.text.startsWith(ExpectedTexts::summaryHead(4, 1, 0)), qPrintable(box.text));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.title, QString());
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.modal);
    QCOMPARE(s.names().size(), 3);
    QCOMPARE(s.names(QStringLiteral("Tovix_Temp")).size(), 1);

    // The stop does not outlive its run: the next run goes to the end.
    s.start();
    QCOMPARE(s.boxes.boxes.size(), 2);
    QVERIFY2(s.boxes.boxes.last().text.startsWith(ExpectedTexts::summaryHead(3, 2, 0)),
             qPrintable(s.boxes.boxes.last().text));
    QCOMPARE(s.names().size(), 1);
}

void TestRunLifecycle::missingFolder()
{
    Session s;
    s.addFourCopies();
    s.start(); // leaves pictures and names on screen
    QVERIFY(s.canvas(2) != PicSlots().canvas(2));
    QVERIFY(!control<QLabel>(s.form, "Label5")->text().isEmpty());

    const QString missing = s.path(QStringLiteral("gone/"));
    WindowProbe::typeFolder(s.form, missing);
    WindowProbe::State duringMessage;
    QStringList labelsDuringMessage;
    bool canvasesCleared = false;
    s.boxes.onShown = [&](QMessageBox &) {
        duringMessage = WindowProbe::state(s.form);
        labelsDuringMessage << control<QLabel>(s.form, "Label4")->text()
                            << control<QLabel>(s.form, "Label5")->text();
        canvasesCleared =
            s.canvas(1) == PicSlots().canvas(1) && s.canvas(2) == PicSlots().canvas(2);
    };
    s.start();

    QCOMPARE(s.boxes.texts().last(), QStringLiteral("フォルダが見つかりません"));
    QCOMPARE(s.boxes.boxes.last().icon, QMessageBox::NoIcon);
    QCOMPARE(duringMessage, WindowProbe::running());
    QCOMPARE(labelsDuringMessage, (QStringList{QString(), QString()}));
    QVERIFY(canvasesCleared);
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());
    QCOMPARE(s.canvas(1), PicSlots().canvas(1));
    QCOMPARE(s.canvas(2), PicSlots().canvas(2));
    QCOMPARE(control<QLineEdit>(s.form, "Text1")->text(), missing);
    QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("gone"))));
}

void TestRunLifecycle::switchAfterRun_data()
{
    QTest::addColumn<int>("itti");
    QTest::addColumn<bool>("toleranceEnabled");
    QTest::newRow("unticked") << 0 << true;
    QTest::newRow("ticked") << 1 << false;
    QTest::newRow("greyed") << 2 << false;
}

void TestRunLifecycle::switchAfterRun()
{
    QFETCH(int, itti);
    QFETCH(bool, toleranceEnabled);

    Session s(itti);
    QVERIFY(s.stored);
    const Qt::CheckState before = control<QCheckBox>(s.form, "ChkItti")->checkState();
    s.start(); // an empty folder: straight to the summary
    QVERIFY2(s.boxes.texts().value(0).startsWith(ExpectedTexts::summaryHead(0, 0, 0)),
             qPrintable(s.boxes.texts().value(0)));
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle(toleranceEnabled));
    QCOMPARE(control<QCheckBox>(s.form, "ChkItti")->checkState(), before);
}

void TestRunLifecycle::loadFailureBox()
{
    Session s;
    // A name that looks like markup, shown as it is.
    const QString broken = QStringLiteral("<b>壊れた<i>.jpg");
    s.add(broken, QByteArrayLiteral("not a picture at all"));
    s.start();

    QCOMPARE(s.boxes.boxes.size(), 2);
    const MessageBoxWatcher::Box error = s.boxes.boxes.first();
    QCOMPARE(error.text, ScanMessages::loadFailure(s.path(broken), 481));
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.format, Qt::PlainText);
    QCOMPARE(error.title, QString());
    QCOMPARE(error.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(error.modal);
    QVERIFY(s.boxes.boxes.last().text.startsWith(ExpectedTexts::summaryHead(1, 0, 1)));
    QCOMPARE(control<QLabel>(s.form, "Label4")->text(), broken);
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());
}

void TestRunLifecycle::keyboardFocusFollowsTheRun()
{
    Session s;
    s.addFourCopies();
    QApplication::setActiveWindow(&s.form);
    QVERIFY(QTest::qWaitForWindowActive(&s.form));
    control(s.form, "CmdStart")->setFocus();

    // Space starts, Space stops, and afterwards Space starts again rather
    // than ending the program.
    QString duringRun;
    s.atFirstFile([&] {
        duringRun = focusName();
        QTest::keyClick(control(s.form, duringRun), Qt::Key_Space);
    });
    QTest::keyClick(control(s.form, "CmdStart"), Qt::Key_Space);
    QCOMPARE(duringRun, QStringLiteral("CmdStop"));
    QVERIFY(s.boxes.texts().value(0).startsWith(ExpectedTexts::summaryHead(4, 1, 0)));
    // The focus the window gets back when the box has gone.
    QCOMPARE(s.form.focusWidget()->objectName(), QStringLiteral("CmdStart"));
}

void TestRunLifecycle::closeDuringRunThenClose()
{
    Session s;
    s.addFourCopies();
    const QString settingsFile = SettingsStore(s.storeDir.path()).filePath("Tovix");
    bool refused = false;
    bool stillShown = false;
    s.atFirstFile([&] {
        // As the close box or the system menu would ask.
        refused = !s.form.windowHandle()->close();
        stillShown = s.form.isVisible();
    });
    s.start();

    QVERIFY(refused);
    QVERIFY(stillShown);
    QVERIFY2(s.boxes.texts().value(0).startsWith(ExpectedTexts::summaryHead(4, 1, 0)),
             qPrintable(s.boxes.texts().value(0)));
    QCOMPARE(WindowProbe::state(s.form), WindowProbe::idle());
    QVERIFY(s.form.isVisible());
    QVERIFY(!QFileInfo::exists(settingsFile)); // a refused close writes nothing

    // The second close ends the program: its event loop returns.
    bool closed = false;
    QTimer::singleShot(0, &s.form, [&] { closed = s.form.windowHandle()->close(); });
    QTimer hang; // only a guard against a window that never closes
    hang.callOnTimeout([] { QCoreApplication::exit(1); });
    hang.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(closed);
    QVERIFY(!s.form.isVisible());
    QVERIFY(QFileInfo::exists(settingsFile));
    QCOMPARE(s.boxes.boxes.size(), 1);
}

QTEST_MAIN(TestRunLifecycle)
#include "tst_runlifecycle.moc"
