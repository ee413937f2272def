// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/windowprobe.h"
#include "window/applicationidentity.h"
#include "window/canvaswidget.h"
#include "window/form1.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace tovix;

using WindowProbe::control;

// The real window on a real X server (Xvfb): what it tells the window
// manager, and pictures of it written as artefacts for a person to look at:
// idle, locked during a run, and the message boxes.
class TestScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowManagerHints();
    void idleRunAndBoxes();
    void darkTheme();

private:
    QString artefact(const QString &name) const { return m_dir.filePath(name); }
    QImage grab(const QRect &area) const;
    // Shows the window with the folder typed in, and writes its picture.
    void showIdle(Form1 &form, const QString &folder, const QString &file, QImage &idle) const;
    static QString xProperty(const QWidget &window, const char *name);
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

// One property of a window as the X server holds it for the window
// manager: what xprop prints after "=".
void TestScreenshots::showIdle(Form1 &form, const QString &folder, const QString &file,
                               QImage &idle) const
{
    form.move(40, 40);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    WindowProbe::typeFolder(form, folder);
    form.repaint();
    idle = grab(QRect(form.mapToGlobal(QPoint(0, 0)), form.size()));
    QVERIFY(idle.save(artefact(file)));
}

QString TestScreenshots::xProperty(const QWidget &window, const char *name)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("-notype"), QLatin1String(name)});
    if (!xprop.waitForFinished() || xprop.exitCode() != 0)
        return QStringLiteral("(xprop failed)");
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    return out.section(QStringLiteral(" = "), 1);
}

// The title, after Qt has made up its own for a window without one.
QString TestScreenshots::shownTitle(const QWidget &window)
{
    QString title = xProperty(window, "_NET_WM_NAME");
    if (title.startsWith(QLatin1Char('"')) && title.endsWith(QLatin1Char('"')))
        title = title.mid(1).chopped(1);
    return title;
}

void TestScreenshots::windowManagerHints()
{
    QTemporaryDir store;
    Form1 form{SettingsStore(store.path())};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Motif hints: flags, functions, decorations. Close, no minimise, no
    // maximise; a title bar with its menu.
    const QStringList motif = xProperty(form, "_MOTIF_WM_HINTS").split(QStringLiteral(", "));
    QCOMPARE(motif.size(), 5);
    bool ok = false;
    const uint functions = motif.at(1).toUInt(&ok, 16);
    QVERIFY(ok);
    const uint decorations = motif.at(2).toUInt(&ok, 16);
    QVERIFY(ok);
    enum { FuncMinimize = 0x8, FuncMaximize = 0x10, FuncClose = 0x20 };
    enum { DecorTitle = 0x8, DecorMenu = 0x10, DecorMinimize = 0x20, DecorMaximize = 0x40 };
    QCOMPARE(functions & (FuncMinimize | FuncMaximize | FuncClose), uint(FuncClose));
    QCOMPARE(decorations & (DecorTitle | DecorMenu | DecorMinimize | DecorMaximize),
             uint(DecorTitle | DecorMenu));

    // A fixed size: the smallest and the largest are the client area.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(form.winId()),
                                          QStringLiteral("WM_NORMAL_HINTS")});
    QVERIFY(xprop.waitForFinished());
    const QString hints = QString::fromUtf8(xprop.readAllStandardOutput());
    QVERIFY2(hints.contains(QStringLiteral("minimum size: 249 by 335")), qPrintable(hints));
    QVERIFY2(hints.contains(QStringLiteral("maximum size: 249 by 335")), qPrintable(hints));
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
    QImage idle;
    showIdle(form, pictures.path(), QStringLiteral("window-idle.png"), idle);
    if (QTest::currentTestFailed())
        return;
    const QRect client(form.mapToGlobal(QPoint(0, 0)), form.size());
    const QPoint canvasCentre = control(form, "Pic1Main")->geometry().center();
    // Idle, the canvas shows the theme's colour, not the engine's background.
    QCOMPARE(idle.pixelColor(canvasCentre), form.palette().color(QPalette::Button));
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

void TestScreenshots::darkTheme()
{
    QPalette dark;
    const QColor window(45, 45, 48), text(230, 230, 230), base(30, 30, 32);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        dark.setColor(role, window);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::BrightText})
        dark.setColor(role, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::Highlight, QColor(61, 142, 201));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);

    QTemporaryDir store;
    QTemporaryDir pictures;
    const QImage picture = Fixtures::pattern(5, QSize(120, 90));
    for (const char *name : {"夜.jpg", "夜（コピー）.jpg"})
        QVERIFY(Fixtures::writeFile(QFile::encodeName(pictures.filePath(QString::fromUtf8(name))),
                                    Fixtures::encode(picture, "jpg")));
    Form1 form{SettingsStore(store.path())};
    QImage idle;
    showIdle(form, pictures.path(), QStringLiteral("window-idle-dark.png"), idle);
    if (QTest::currentTestFailed())
        return;
    const QRect client(form.mapToGlobal(QPoint(0, 0)), form.size());

    // The idle canvas in the theme's colour inside a border that shows.
    const QRect canvas = control(form, "Pic1Main")->geometry();
    QCOMPARE(idle.pixelColor(canvas.center()), window);
    QCOMPARE(idle.pixelColor(canvas.topLeft()), text);
    QCOMPARE(idle.pixelColor(canvas.bottomRight()), text);

    QImage running;
    MessageBoxWatcher boxes;
    boxes.onShowing = [&](QMessageBox &box) { box.move(client.right() + 20, client.top()); };
    boxes.onShown = [&](QMessageBox &box) {
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.repaint();
        form.repaint();
        running = grab(client);
    };
    QTest::mouseClick(control<QPushButton>(form, "CmdStart"), Qt::LeftButton);
    QApplication::setPalette(before);
    QVERIFY(!running.isNull());
    QVERIFY(running.save(artefact(QStringLiteral("window-running-dark.png"))));
    // A picture shows as it is, in any theme, all of it.
    for (const char *name : {"Pic1Main", "Pic2Main"}) {
        auto *shown = control<CanvasWidget>(form, name);
        const QImage drawn = shown->image().convertToFormat(QImage::Format_RGB32);
        const QImage onScreen = running.copy(shown->geometry().adjusted(1, 1, -1, -1))
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen, drawn);
    }
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
