// SPDX-License-Identifier: GPL-3.0-or-later
// The review window, driven through its widgets: put-back and swap, a hostile
// file and thousands of moves, the busy folder, the ways in from the main
// window, and the notification after a run on a private bus.

#include "scan/files/folderlock.h"
#include "tests/support/badpictures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/privatebus.h"
#include "tests/support/reviewwindowfixtures.h"
#include "tests/support/windowprobe.h"
#include "window/form1.h"
#include "window/pairview.h"
#include "window/reviewnotification.h"
#include "window/reviewtablemodel.h"
#include "window/reviewtexts.h"
#include "window/reviewwindow.h"
#include "window/scanmessages.h"
#include "window/thumbnailloader.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovix;

using namespace Fixtures;

namespace {

// Reads what a cell displays through tableModel() and not through table()->model(), so the row
// counted here is the model's own. The order the view shows is read separately, at the end of
// hostileFileAndThousandsOfMoves().
QString cell(ReviewWindow &window, int row, int column)
{
    return window.tableModel()->index(row, column).data().toString();
}

// Selects as a person without a mouse would. Ctrl+Home makes the first row current, each Down
// moves one row further and Space selects the row reached: for row 2 that is Home, Down, Down,
// Space. The row is counted from the top of the view, while callers then use the same number in
// tableModel(), so the two orders must agree when this is called.
void selectRowByKeyboard(ReviewWindow &window, int row)
{
    QTableView *table = window.table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < row; ++i)
        QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Space);
}

// A stand-in notification server: records each Notify, answers with an id.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One entry for each Notify, its arguments in the order they came in. The test reads them by
    // position: 4 is the body, 5 the actions, 6 the hints and 7 the timeout.
    QList<QVariantList> calls;
public slots:
    // Called over D-Bus, under the interface named in the class info. The parameter types make up
    // the D-Bus signature, so changing one would stop a caller's message from matching this slot.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int timeout)
    {
        calls.append({app, replaces, icon, summary, body, actions, hints, timeout});
        // Counted after the append, so the first notification is answered with 42 and the second
        // with 43. notificationAfterRunOffersReview() sends 42 back when it plays the click on the
        // action.
        return 41 + uint(calls.size());
    }
};

} // namespace

// QTest runs the slots in the order declared, initTestCase() first, and all of them share one
// private bus. A test that puts a service on that bus must therefore take it off again before the
// next one runs.
class TestReviewWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void putBackSelectionThenRun();
    void keepOtherSwapsThePair();
    void keepOtherRefusesAFileRenamedOver();
    void hostileFileAndThousandsOfMoves();
    void busyFolderIsRefused();
    void mainWindowMenuOpensReview();
    void notificationAfterRunOffersReview();
    void noServerIsSilent();
    void everyRestoreOutcomeIsWorded();

private:
    // A member, so that the bus lasts as long as the tests that connect to it.
    PrivateBus m_bus;
    QString m_address;
};

void TestReviewWindow::initTestCase()
{
    const QString why = m_bus.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_address = m_bus.address();
    // Form1 is handed no bus, so its notifications can reach the private one only through the
    // environment. This has to be set before anything asks Qt for the session bus, since Qt
    // connects once and keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

// Follows three moves through the two buttons. Row 1 is put back alone, then the whole run is put
// back with row 0's name taken, so only row 2 can still return. The run list's last column checked
// goes from 3 moves to 2 and then 1 as they leave Tovix_Temp.
void TestReviewWindow::putBackSelectionThenRun()
{
    ReviewFolder folder;
    QCOMPARE(folder.runOnPairs(3), 3);
    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
    QVERIFY(window);
    // The unique_ptr owns the window. Were it also to delete itself on closing, it would be
    // deleted twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    QCOMPARE(window->tableModel()->rowCount(), 3);
    QCOMPARE(window->runList()->topLevelItemCount(), 1);
    // The thumbnails come, and with them the share and sizes.
    QTRY_VERIFY(!window->tableModel()->index(0, 0).data(Qt::DecorationRole).isNull());
    QTRY_COMPARE(cell(*window, 0, ReviewTableModel::LikenessColumn), QStringLiteral("100.0%"));
    QTRY_VERIFY(cell(*window, 0, 0).contains(QStringLiteral("64 × 48 画素")));

    selectRowByKeyboard(*window, 1);
    // Makes sure the keyboard reached the row meant before a button acts on it.
    QCOMPARE(window->selectedRows(), QList<int>{1});
    // The row stays in the table after its file is put back, so row 1 goes on standing for this
    // move in the checks below.
    const QByteArray name = window->tableModel()->row(1).move.name;
    auto *putBack = window->findChild<QPushButton *>(QStringLiteral("putBack"));
    QTest::mouseClick(putBack, Qt::LeftButton);
    QVERIFY(exists(folder.path(name)));
    QCOMPARE(cell(*window, 1, ReviewTableModel::ResultColumn), QStringLiteral("戻しました"));
    QCOMPARE(cell(*window, 1, ReviewTableModel::StateColumn), QStringLiteral("戻し済み"));
    QCOMPARE(window->runList()->topLevelItem(0)->text(3), QStringLiteral("2"));
    // Again: nothing more happens, and the row says why.
    const auto before = JournalFixtures::snapshot(folder.root);
    QTest::mouseClick(putBack, Qt::LeftButton);
    QCOMPARE(JournalFixtures::snapshot(folder.root), before);
    QCOMPARE(cell(*window, 1, ReviewTableModel::ResultColumn),
             QStringLiteral("既に戻してあります"));

    // The whole run: the other two come back; the name taken is left, and says so.
    const QByteArray taken = window->tableModel()->row(0).move.name;
    // Takes the name before the run is put back. The restore must leave this file alone, and the
    // moved one stays in Tovix_Temp.
    QVERIFY(folder.write(taken, "another file"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("putBackRun")),
                      Qt::LeftButton);
    QCOMPARE(cell(*window, 0, ReviewTableModel::ResultColumn),
             QStringLiteral("残しました: フォルダに同じ名前の別のファイルがあります"));
    QCOMPARE(cell(*window, 2, ReviewTableModel::ResultColumn), QStringLiteral("戻しました"));
    QCOMPARE(window->runList()->topLevelItem(0)->text(3), QStringLiteral("1"));
}

void TestReviewWindow::keepOtherSwapsThePair()
{
    ReviewFolder folder;
    QCOMPARE(folder.runOnPairs(1), 1);
    // Read before the swap, so that the file found in Tovix_Temp afterwards is known by its
    // content and not just by its name.
    const QByteArray kept = readFile(folder.path("pic1.bmp"));
    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    auto *keepOther = window->findChild<QPushButton *>(QStringLiteral("keepOther"));
    // With no row selected there is no pair to swap, so the button must stay off until the
    // selection below.
    QVERIFY(!keepOther->isEnabled());
    selectRowByKeyboard(*window, 0);
    QVERIFY(keepOther->isEnabled());
    QTest::mouseClick(keepOther, Qt::LeftButton);
    QVERIFY(exists(folder.path("pic1 copy.bmp")));
    QCOMPARE(readFile(folder.path("Tovix_Temp/pic1.bmp")), kept);
    // The swap is a run of its own, newest first, and shown.
    QCOMPARE(window->runList()->topLevelItemCount(), 2);
    // Choosing a run in the list fills the table with that run's moves. Item 0 is the swap, whose
    // one move is the file that was kept before.
    window->runList()->setCurrentItem(window->runList()->topLevelItem(0));
    QCOMPARE(window->tableModel()->rowCount(), 1);
    QCOMPARE(window->tableModel()->row(0).move.name, QByteArray("pic1.bmp"));
    QCOMPARE(cell(*window, 0, ReviewTableModel::StateColumn), QStringLiteral("移動済み"));
}

// Another picture renamed over the file to keep: it is not the one the run
// judged the same, so nothing moves, and the row says why.
void TestReviewWindow::keepOtherRefusesAFileRenamedOver()
{
    ReviewFolder folder;
    QCOMPARE(folder.runOnPairs(1), 1);
    // Both another picture and another length, so this content cannot be mistaken for the file the
    // run kept.
    const QByteArray other = encode(pattern(9), "bmp") + "longer";
    QVERIFY(folder.write("other.bmp", other));
    // The rename keeps the name pic1.bmp but puts a different file behind it, so a check by name
    // alone would let the swap through.
    QCOMPARE(::rename(folder.path("other.bmp").constData(), folder.path("pic1.bmp").constData()),
             0);
    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    selectRowByKeyboard(*window, 0);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("keepOther")),
                      Qt::LeftButton);
    QCOMPARE(cell(*window, 0, ReviewTableModel::ResultColumn),
             QStringLiteral("入れ替えませんでした: pic1.bmp は実行 1 が同じと判定したファイルでは"
                            "ありません (その後に変更されたか置き換えられました)"));
    QCOMPARE(readFile(folder.path("pic1.bmp")), other);
    QVERIFY(exists(folder.path("Tovix_Temp/pic1 copy.bmp")));
    QVERIFY(!exists(folder.path("pic1 copy.bmp")));
    // A swap that goes through adds a run, as keepOtherSwapsThePair() shows. One that is refused
    // must leave the list as it was.
    QCOMPARE(window->runList()->topLevelItemCount(), 1);
}

// Writes the journal by hand instead of scanning: the first line, the run's line, then an intent
// line and a moved line for each file, numbered from 1. Rows 0 to 2 are the bomb, the FIFO and the
// junk; rows 3 to 2999 are small good pictures.
void TestReviewWindow::hostileFileAndThousandsOfMoves()
{
    // A journal of many moves of small files, the first few hostile.
    constexpr int kMoves = 3000;
    ReviewFolder folder;
    QVERIFY(::mkdir(folder.path("Tovix_Temp").constData(), 0755) == 0);
    const QByteArray small = encode(pattern(1, QSize(8, 8)), "bmp");
    QVERIFY(folder.write("keep.bmp", small));
    QVERIFY(folder.write("Tovix_Temp/bomb.jpg", BadPictures::progressiveBomb(60000, 60000)));
    QVERIFY(folder.write("Tovix_Temp/junk.jpg", QByteArray(5000, 'x')));
    // Opening a FIFO to read normally blocks until something writes to it, and nothing here does.
    // A loader that opened it would hang.
    QVERIFY(::mkfifo(folder.path("Tovix_Temp/fifo.jpg").constData(), 0600) == 0);
    QByteArray journal = QByteArray(JournalFormat::kFirstLine) + '\n';
    journal += JournalFormat::runLine(1, "2026-01-02T03:04:05Z", 1, folder.root, {}, kMoves) + '\n';
    for (int i = 0; i < kMoves; ++i) {
        QByteArray held = i == 0   ? "bomb.jpg"
                          : i == 1 ? "fifo.jpg"
                          : i == 2 ? "junk.jpg"
                                   : "f" + QByteArray::number(i) + ".bmp";
        if (i > 2)
            QVERIFY(folder.write("Tovix_Temp/" + held, small));
        struct stat st;
        // The journal must record each file's identity as it is on disk, or its row would count as
        // changed since the move. lstat reads it without opening the file, so the FIFO does no
        // harm here.
        QVERIFY(::lstat(folder.path("Tovix_Temp/" + held).constData(), &st) == 0);
        const FileIdentity identity = JournalFormat::recordedIdentity(st);
        // The likeness runs from 950 to 999 of 1000 and starts over every 50 files: file 0 has
        // 950, file 49 has 999, file 50 has 950 again. The lowest is thus known for the sorting
        // check at the end.
        journal += JournalFormat::intentLine(1, i + 1, held, identity, false, "keep.bmp",
                                             small.size(), {}, 950 + i % 50, 1000) +
                   '\n';
        journal += JournalFormat::movedLine(1, i + 1, held, identity) + '\n';
    }
    QVERIFY(folder.write("Tovix_Temp/.tovix-journal", journal));

    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // A fixed, small size keeps the rows on screen few beside the 3000 in the table, which the
    // checks on what is loaded depend on.
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->tableModel()->rowCount(), kMoves);
    // The window answers while the pictures come: a timer of its thread fires.
    bool answered = false;
    // The timer can fire only when the window's thread gets back to its event loop, so loading
    // done on that thread would hold it up.
    QTimer::singleShot(0, window.get(), [&] { answered = true; });
    QTRY_VERIFY(answered);
    // Each hostile file is a row with its failure; the rest show their pictures.
    QTRY_VERIFY(cell(*window, 0, 0).contains(QStringLiteral("表示できません")));
    // A FIFO in the moved file's place is no file the run moved: never opened.
    QCOMPARE(cell(*window, 1, ReviewTableModel::StateColumn), QStringLiteral("移動後に変更あり"));
    QTRY_VERIFY(cell(*window, 2, 0).contains(QStringLiteral("表示できません (481)")));
    // Row 3 is the first good picture, after three that cannot be shown: a failure must not stop
    // those that follow.
    QTRY_VERIFY(!window->tableModel()->index(3, 0).data(Qt::DecorationRole).isNull());

    // Only rows on screen are asked for: a jump to the end leaves the middle alone.
    QScrollBar *bar = window->table()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_VERIFY(!window->tableModel()->index(kMoves - 1, 0).data(Qt::DecorationRole).isNull());
    QVERIFY(window->loader().pending() <= ThumbnailLoader::kMaxWaiting);
    // Row 1500 is on neither the first screen nor the last, so a picture cached for it would mean
    // that rows passed over in the jump were loaded too.
    QVERIFY(!window->loader().cached(window->tableModel()->keyOf(kMoves / 2, false)));
    // The least alike first: 950 of 1000.
    window->setLeastAlikeFirst(true);
    // Asks the view's model, since the sorting shows there. Sixty rows share the lowest likeness
    // (3000 / 50), so the value is checked and not which file comes first.
    const QModelIndex first = window->table()->model()->index(0, ReviewTableModel::LikenessColumn);
    QCOMPARE(first.data().toString(), QStringLiteral("95.0%"));
}

void TestReviewWindow::busyFolderIsRefused()
{
    ReviewFolder folder;
    QCOMPARE(folder.runOnPairs(1), 1);
    // The lock is taken through a descriptor of the folder, which must stay open until the window
    // has been refused.
    const int fd = ::open(folder.root.constData(), O_RDONLY | O_DIRECTORY);
    FolderLock lock;
    QCOMPARE(lock.acquire(FileSystem::real(), fd), OpenOutcome());
    // Has to exist before open() is called, so that it is there to note the message box that call
    // puts up.
    MessageBoxWatcher boxes;
    QVERIFY(!ReviewWindow::open(folder.root));
    QCOMPARE(boxes.texts(), QStringList{ScanMessages::folderBusy(QFile::decodeName(folder.root))});
    ::close(fd);
}

void TestReviewWindow::mainWindowMenuOpensReview()
{
    ReviewFolder folder;
    QCOMPARE(folder.runOnPairs(1), 1);
    QTemporaryDir store;
    Form1 form{SettingsStore(store.path())};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    WindowProbe::typeFolder(form, QFile::decodeName(folder.root));
    // Qt gives a shortcut only to the active window, so Ctrl+R would go nowhere without this and
    // the wait below.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The shortcut opens the review of the folder in the field.
    auto *action = form.findChild<QAction *>(QStringLiteral("ReviewAction"));
    QVERIFY(action && action->isEnabled());
    QTest::keyClick(WindowProbe::control<QWidget>(form, "CmdStart"), Qt::Key_R,
                    Qt::ControlModifier);
    // Found among the form's children, which is also how the notification test finds it.
    auto *review = form.findChild<ReviewWindow *>();
    QVERIFY(review);
    QCOMPARE(review->tableModel()->rowCount(), 1);
    review->close();
    QVERIFY(form.isActiveWindow() || QTest::qWaitForWindowActive(&form));
    // The Menu key on the focused button: the window's menu, its shortcut shown.
    QStringList shown;
    // The menu holds up sendEvent() below until it is closed. The timer is queued first and fires
    // while the menu is open, where it notes the items and closes it. If no menu came up, the list
    // stays empty and the comparison fails.
    QTimer::singleShot(0, &form, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Text and shortcut are joined by a tab, so an item without a shortcut ends in a bare tab.
        for (QAction *item : menu->actions())
            shown << item->text() + QLatin1Char('\t') + item->shortcut().toString();
        menu->close();
    });
    QWidget *start = WindowProbe::control<QWidget>(form, "CmdStart");
    start->setFocus();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              start->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(start, &menuKey);
    QCOMPARE(shown, (QStringList{QStringLiteral("移動の確認…\tCtrl+R"),
                                 QStringLiteral("PNG・WebP・TIFF・HEIC も調べる\t"),
                                 QStringLiteral("確認してから移動する\t")}));
}

void TestReviewWindow::notificationAfterRunOffersReview()
{
    QDBusConnection server = QDBusConnection::connectToBus(m_address, QStringLiteral("server"));
    NotificationServer notifications;
    // The object goes on the bus before the service name does: once the name is seen, a call may
    // come at any moment and must find its slot.
    QVERIFY(server.registerObject(ReviewNotification::objectPath(), &notifications,
                                  QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(ReviewNotification::serviceName()));

    ReviewFolder folder;
    // Two copies of one picture, so the run moves exactly one file and the text below can name the
    // count.
    for (int i = 0; i < 2; ++i)
        folder.add("p" + QByteArray::number(i) + ".bmp", encode(pattern(1), "bmp"));
    QTemporaryDir store;
    Form1 form{SettingsStore(store.path())};
    MessageBoxWatcher boxes;
    form.show();
    WindowProbe::typeFolder(form, QFile::decodeName(folder.root));
    // Sent once the summary is gone, not while it is up.
    boxes.onShown = [&](QMessageBox &) { QCOMPARE(notifications.calls.size(), 0); };
    QTest::mouseClick(WindowProbe::control<QPushButton>(form, "CmdStart"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 1);
    // Waits because the call crosses the bus and is delivered only when the event loop runs.
    QTRY_COMPARE(notifications.calls.size(), 1);
    const QVariantList call = notifications.calls.first();
    QCOMPARE(call.at(4).toString(), QStringLiteral("1 個のファイルを Tovix_Temp へ移しました。"));
    const QStringList actions = call.at(5).toStringList();
    QVERIFY(actions.contains(ReviewNotification::actionKey()));
    // The actions are one flat list of key, label, key, label, so a key's label is the entry right
    // after it.
    QCOMPARE(actions.at(actions.indexOf(ReviewNotification::actionKey()) + 1),
             QStringLiteral("移動を確認する"));
    const QVariantMap hints = call.at(6).toMap();
    // A transient notification need not be kept by the server once it has been shown, and the
    // offer to review would go with it.
    QVERIFY(!hints.contains(QStringLiteral("transient")));
    QCOMPARE(call.at(7).toInt(), -1);

    // Its action opens the review of the run's folder.
    QTest::qWait(50); // the reply with the id reaches the window
    QDBusMessage invoked = QDBusMessage::createSignal(ReviewNotification::objectPath(),
                                                      ReviewNotification::interfaceName(),
                                                      QStringLiteral("ActionInvoked"));
    // The id is the one Notify answered for the first call, 41 + 1.
    invoked << uint(42) << ReviewNotification::actionKey();
    QVERIFY(server.send(invoked));
    QTRY_VERIFY(form.findChild<ReviewWindow *>());
    QCOMPARE(form.findChild<ReviewWindow *>()->tableModel()->rowCount(), 1);

    // A run that moves nothing sends nothing.
    boxes.onShown = nullptr;
    // Only one of the two copies is left in the folder, so there is nothing to move. The check on
    // the summary had to be dropped first, as it demands that no notification was ever sent.
    QTest::mouseClick(WindowProbe::control<QPushButton>(form, "CmdStart"), Qt::LeftButton);
    // A call that must not come cannot be waited for, so the test gives it a fixed time to show
    // up.
    QTest::qWait(100);
    QCOMPARE(notifications.calls.size(), 1);
    // The connection named "server" outlives this function inside Qt. Without this the name would
    // still be held when noServerIsSilent() looks for a bus without a server.
    server.unregisterService(ReviewNotification::serviceName());
}

void TestReviewWindow::noServerIsSilent()
{
    // A bus without a notification server, and no bus at all.
    ReviewNotification onBus(QDBusConnection::connectToBus(m_address, QStringLiteral("plain")));
    // Nothing listens at this path, so the connection is made but never connected.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ReviewNotification noBus(none);
    for (ReviewNotification *notification : {&onBus, &noBus}) {
        notification->runStarted({"/tmp/x", -1, -1, {}, 2, false});
        notification->runFinished(2, 1, 0, false);
        QVERIFY(!notification->sendIfMoved());
    }
}

// A row must say what came of it, whatever the restore answered.
void TestReviewWindow::everyRestoreOutcomeIsWorded()
{
    using Refusal = Restorer::Refusal;
    // Six states by four refusals give 24 outcomes, so a state or refusal added to the enums needs
    // adding here as well.
    QList<Restorer::Outcome> outcomes;
    for (MoveState state : {MoveState::Held, MoveState::PutBack, MoveState::Changed,
                            MoveState::Missing, MoveState::NotMoved, MoveState::Unfinished})
        for (Refusal refusal :
             {Refusal::None, Refusal::NameTaken, Refusal::BadName, Refusal::Failed}) {
            Restorer::Outcome outcome;
            outcome.run = 3;
            outcome.heldName = "a.jpg";
            outcome.state = state;
            outcome.refusal = refusal;
            outcomes.append(outcome);
        }
    // The first one built is Held with no refusal, the one outcome here marked as restored.
    outcomes.first().restored = true;
    for (const Restorer::Outcome &outcome : outcomes) {
        const QString text = ReviewTexts::outcome(outcome);
        QVERIFY2(!text.isEmpty(), qPrintable(QString::number(int(outcome.state))));
        // Only a file the restore could not put back is said to be left.
        QCOMPARE(text.startsWith(QStringLiteral("残しました")), outcome.left());
    }
}

// Makes the QApplication that the widgets need before any test runs.
QTEST_MAIN(TestReviewWindow)
#include "tst_reviewwindow.moc"
