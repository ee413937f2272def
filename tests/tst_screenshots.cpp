#include "applicationidentity.h"
#include "fixtures.h"
#include "form1.h"
#include "messageboxwatcher.h"
#include "windowprobe.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using WindowProbe::control;

// Pictures of the real window on a real X server (Xvfb), written as
// artefacts for a person to look at: idle, during a run, and the boxes.
class TestScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void idleRunAndBoxes();

private:
    QString artefact(const QString &name) const { return m_dir.filePath(name); }
    QImage grab(const QRect &area) const;
    static QString shownTitle(const QWidget &window);
    QDir m_dir;
};

void TestScreenshots::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString dir = qEnvironmentVariable("TOVIX_ARTIFACTS");
    QVERIFY2(!dir.isEmpty(), "TOVIX_ARTIFACTS names the folder for the pictures");
    QVERIFY(QDir().mkpath(dir));
    m_dir.setPath(dir);
    ApplicationIdentity::apply();
}

QImage TestScreenshots::grab(const QRect &area) const
{
    // Everything asked of the X server so far is on screen once it answers.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// The title as the X server holds it for the window manager, after Qt has
// made up its own for a window without one.
QString TestScreenshots::shownTitle(const QWidget &window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("-notype"),
                 QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished() || xprop.exitCode() != 0)
        return QStringLiteral("(xprop failed)");
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = out.indexOf(QLatin1Char('"'));
    return open < 0 ? out : out.mid(open + 1).chopped(1);
}

void TestScreenshots::idleRunAndBoxes()
{
    QTemporaryDir store;
    QTemporaryDir pictures;
    const auto add = [&](const QString &name, const QByteArray &content) {
        QVERIFY(Fixtures::writeFile(QFile::encodeName(pictures.filePath(name)), content));
    };
    const QImage sakura = Fixtures::pattern(7, QSize(160, 120));
    add(QStringLiteral("桜の写真.jpg"), Fixtures::encode(sakura, "jpg"));
    add(QStringLiteral("桜の写真（コピー）.bmp"), Fixtures::encode(sakura, "bmp"));
    add(QStringLiteral("海.gif"), Fixtures::encode(Fixtures::pattern(3), "gif"));
    add(QStringLiteral("壊れた画像.jpg"), QByteArrayLiteral("not a picture"));

    Form1 form{SettingsStore(store.path())};
    form.move(40, 40);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    WindowProbe::typeFolder(form, pictures.path());
    form.repaint();
    const QRect client(form.mapToGlobal(QPoint(0, 0)), form.size());
    const QImage idle = grab(client);
    QVERIFY(idle.save(artefact(QStringLiteral("window-idle.png"))));
    const QPoint canvasCentre = control(form, "Pic1Main")->geometry().center();
    QCOMPARE(idle.pixelColor(canvasCentre), QColor(240, 240, 240));
    QCOMPARE(shownTitle(form), QStringLiteral("Tovix"));

    // A run is too quick to catch between two pictures, but while a box is
    // up the window is still locked as during the run, with the last pair
    // on its canvases. The boxes appear beside the window, not over it.
    QImage running;
    QString runningTitle;
    MessageBoxWatcher boxes;
    QStringList boxShots;
    QStringList boxTitles;
    boxes.onShowing = [&](QMessageBox &box) { box.move(client.right() + 20, client.top()); };
    boxes.onShown = [&](QMessageBox &box) {
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.repaint();
        form.repaint();
        const bool error = box.icon() == QMessageBox::Critical;
        const QString name =
            error ? QStringLiteral("box-error.png") : QStringLiteral("box-summary.png");
        const QRect area = client.united(box.frameGeometry()).adjusted(-8, -8, 8, 8);
        QVERIFY(grab(area).save(artefact(name)));
        boxShots << name;
        boxTitles << shownTitle(box);
        if (!error) {
            running = grab(client);
            runningTitle = shownTitle(form);
        }
    };
    QTest::mouseClick(control<QPushButton>(form, "CmdStart"), Qt::LeftButton);

    QVERIFY(!running.isNull());
    QVERIFY(running.save(artefact(QStringLiteral("window-running.png"))));
    // The screen, not only the widget, shows the pictures.
    QVERIFY(running.pixelColor(canvasCentre) != QColor(240, 240, 240));
    // The running caption as it is, nothing appended; untitled boxes carry
    // the application's name.
    QCOMPARE(runningTitle, QStringLiteral("Now. Pictures Checking..."));
    QCOMPARE(boxTitles, QStringList(boxShots.size(), QStringLiteral("Tovix")));
    QVERIFY(boxShots.contains(QStringLiteral("box-summary.png")));
    QVERIFY(boxShots.contains(QStringLiteral("box-error.png")));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovix"));
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
