// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/windowprobe.h"
#include "window/folderdrop.h"
#include "window/form1.h"

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace tovix;

using WindowProbe::control;

namespace {

// The events in dropOnto() and the call to folderOf() work on a bare pointer to this data, so the
// caller must keep the returned owner alive until they return. A temporary in the call expression
// lives just long enough.
std::unique_ptr<QMimeData> urls(const QList<QUrl> &list)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// Drags the data onto the window's middle and drops it, as a file manager
// would; true when the window took the drag.
bool dropOnto(QWidget &window, const QMimeData &data)
{
    const QPointF middle(window.width() / 2.0, window.height() / 2.0);
    // The enter event takes whole pixels and the drop event a QPointF, hence the rounding here
    // only.
    QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // A refused drag ends here, since a real drag sends no drop to a window that did not accept
    // the enter event. False can therefore mean refused on entry or refused at the drop.
    if (!enter.isAccepted())
        return false;
    // The drop carries on with the action the window settled on when the drag entered, not with
    // the full offer.
    QDropEvent drop(middle, enter.dropAction(), &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

} // namespace

// A folder handed in from outside: dropped from a file manager, or given on
// the command line.
class TestFolderDrop : public QObject
{
    Q_OBJECT
private slots:
    void folderMeant_data();
    void folderMeant();
    void dropFillsTheIdleField();
    void dropDuringARunIsRefused();
    void handedInFolderIsStoredAtClose();

private:
    // One folder serves the whole run. folderMeant_data() adds 写真 1 with a.jpg to it, so tests
    // that need other contents make a folder of their own.
    QTemporaryDir m_dir;
};

void TestFolderDrop::folderMeant_data()
{
    QTest::addColumn<QList<QUrl>>("dropped");
    QTest::addColumn<QString>("folder");

    const QString root = m_dir.path();
    // The name has a space and characters outside ASCII, so a path taken from the URL without
    // decoding would not match.
    QVERIFY(QDir(root).mkpath(QStringLiteral("写真 1")));
    const QString pictures = root + QStringLiteral("/写真 1");
    // The file has to exist: a path to nothing is expected to give no folder, as the row for
    // gone.jpg shows.
    QVERIFY(Fixtures::writeFile(QFile::encodeName(pictures + "/a.jpg"), "x"));
    const auto local = [](const QString &path) { return QUrl::fromLocalFile(path); };

    QTest::newRow("folder") << QList<QUrl>{local(pictures)} << pictures;
    QTest::newRow("folder with a slash") << QList<QUrl>{local(pictures + "/")} << pictures;
    QTest::newRow("file means its folder") << QList<QUrl>{local(pictures + "/a.jpg")} << pictures;
    // Only the first URL counts. The second one, the parent folder, would give a different answer.
    QTest::newRow("first of several")
        << QList<QUrl>{local(pictures + "/a.jpg"), local(root)} << pictures;
    // Cutting the closing slash, as the row above expects, must not turn the root into an empty
    // path.
    QTest::newRow("root") << QList<QUrl>{local(QStringLiteral("/"))} << QStringLiteral("/");
    // The parent folder exists, yet a missing file must not fall back to it.
    QTest::newRow("missing") << QList<QUrl>{local(pictures + "/gone.jpg")} << QString();
    QTest::newRow("not local") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.jpg"))}
                               << QString();
    QTest::newRow("nothing") << QList<QUrl>{} << QString();
}

void TestFolderDrop::folderMeant()
{
    QFETCH(QList<QUrl>, dropped);
    QFETCH(QString, folder);
    QCOMPARE(FolderDrop::folderOf(urls(dropped).get()), folder);

    // Text alone, a path typed elsewhere, is no folder from a file manager.
    QMimeData text;
    text.setText(m_dir.path());
    QCOMPARE(FolderDrop::folderOf(&text), QString());
}

void TestFolderDrop::dropFillsTheIdleField()
{
    QTemporaryDir store;
    Form1 form{SettingsStore(store.path())};
    form.show();
    const auto data = urls({QUrl::fromLocalFile(m_dir.path())});
    QVERIFY(dropOnto(form, *data));
    QCOMPARE(control<QLineEdit>(form, "Text1")->text(), m_dir.path());

    // Refused outright: the field keeps what it has.
    const auto remote = urls({QUrl(QStringLiteral("https://example.org/"))});
    // False alone would not show that the window left its state untouched, so the field is
    // compared again below.
    QVERIFY(!dropOnto(form, *remote));
    QCOMPARE(control<QLineEdit>(form, "Text1")->text(), m_dir.path());
}

void TestFolderDrop::dropDuringARunIsRefused()
{
    QTemporaryDir store, pictures, other;
    const QByteArray jpeg = Fixtures::encode(Fixtures::pattern(1), "jpg");
    for (const char *name : {"a.jpg", "b.jpg"})
        QVERIFY(Fixtures::writeFile(QFile::encodeName(pictures.filePath(name)), jpeg));
    Form1 form{SettingsStore(store.path())};
    MessageBoxWatcher boxes;
    form.show();
    WindowProbe::typeFolder(form, pictures.path());

    // Empty until the drop has been tried. If the poll never sees a run, this stays empty, which
    // differs from false, and the comparison at the end fails instead of passing unnoticed.
    std::optional<bool> taken;
    auto *poll = new QTimer(&form);
    // A timer of zero milliseconds fires whenever events are processed. Text in Label4, which is
    // empty in an idle new window, is the sign that the run has begun.
    QObject::connect(poll, &QTimer::timeout, &form, [&] {
        if (control<QLabel>(form, "Label4")->text().isEmpty())
            return;
        // Stopped before the drop, so that events handled during it cannot start a second one.
        poll->stop();
        taken = dropOnto(form, *urls({QUrl::fromLocalFile(other.path())}));
    });
    poll->start(0);
    // Nothing waits after this click, so the test relies on the run handling timer events before
    // mouseClick() returns.
    QTest::mouseClick(control<QPushButton>(form, "CmdStart"), Qt::LeftButton);

    QCOMPARE(taken, std::optional<bool>(false));
    QCOMPARE(control<QLineEdit>(form, "Text1")->text(), pictures.path());
}

void TestFolderDrop::handedInFolderIsStoredAtClose()
{
    QTemporaryDir store;
    // This test only compares the text of the path and does not create the folder itself.
    const QString handed = m_dir.path() + QStringLiteral("/写真 1");
    {
        Form1 form{SettingsStore(store.path())};
        form.takeFolder(handed);
        QCOMPARE(control<QLineEdit>(form, "Text1")->text(), handed);
        QVERIFY(form.close());
    }
    // The first window is gone by now and a new store reads the folder, so the value must have
    // come from disk.
    QCOMPARE(SettingsStore(store.path()).load().objectFolder, handed);
    // The next start shows it, as after a folder typed by hand.
    Form1 again{SettingsStore(store.path())};
    QCOMPARE(control<QLineEdit>(again, "Text1")->text(), handed);
}

QTEST_MAIN(TestFolderDrop)
#include "tst_folderdrop.moc"
