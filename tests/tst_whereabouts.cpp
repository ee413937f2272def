// SPDX-License-Identifier: GPL-3.0-or-later
// Where each journaled move is now, as the review window and the command
// line tell it: one table of what can happen to a folder after its run, both
// front ends held to the same state and the same places for every move;
// sizes read from the headers; and the undo's words for what it did.

#include "cli/reportjson.h"
#include "scan/record/movejournal.h"
#include "scan/record/pairswap.h"
#include "scan/record/putback.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/programrun.h"
#include "tests/support/reviewwindowfixtures.h"
#include "window/reviewtablemodel.h"
#include "window/reviewtexts.h"
#include "window/reviewwindow.h"
#include "window/thumbnailloader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

using namespace tovix;

using namespace Fixtures;
using Place = ReviewModel::Place;

namespace {

using Tovix = ProgramRun::Result;

Tovix runTovix(const QList<QByteArray> &args)
{
    ProgramRun::Options options;
    options.timeoutMs = 60000;
    return ProgramRun::run(TOVIX_PROGRAM, args, options);
}

// What happens to the folder after its first run, which moved
// "pic1 copy.bmp" as a copy of pic1.bmp.
enum class After {
    Run,
    PutBack,
    Swap,
    FullRestore, // of the swap and the run
    LaterRunMovesKept,
    HeldReplaced,
    HeldRewrittenTimesSetBack,
};

// One move as both front ends must tell it.
struct Expected
{
    qint64 run = 0;
    QByteArray name; // the moved file, as the run judged it
    MoveState state = MoveState::Missing;
    Place moved;
    Place kept;
};

const QByteArray kKept = "pic1.bmp";
const QByteArray kCopy = "pic1 copy.bmp";

Place in(Place::Where where, const QByteArray &name = {})
{
    return {where, name, -1};
}

bool scanAgain(const QByteArray &root)
{
    MoveJournal journal(FileSystem::real(), FlushThread::Mode::Inline);
    return JournalFixtures::scan(root, FileSystem::real(), {&journal}).errCount == 0 &&
           journal.error() == 0;
}

bool swapPair(const QByteArray &root)
{
    const PairSwap::Report report = PairSwap::swap(root, 1, 1, kKept);
    return report.putBack.restored && report.move.moved && report.journalRun == 2;
}

bool apply(ReviewFolder &f, After after)
{
    switch (after) {
    case After::Run:
        return true;
    case After::PutBack: {
        const PutBack::Report report = PutBack::restore(f.root, 1, {});
        return report.outcomes.size() == 1 && report.outcomes.first().restored;
    }
    case After::Swap:
        return swapPair(f.root);
    case After::FullRestore:
        return swapPair(f.root) && runTovix({"restore", f.root, "--all"}).status == 0;
    case After::LaterRunMovesKept:
        // A longer file of the same picture: pic1.bmp is now the copy.
        return f.write("pic1 big.bmp", readFile(f.path(kKept)) + "longer still") &&
               scanAgain(f.root);
    case After::HeldReplaced:
        return f.write("Tovix_Temp/other", encode(pattern(9), "bmp")) &&
               ::rename(f.holding("other").constData(), f.holding(kCopy).constData()) == 0;
    case After::HeldRewrittenTimesSetBack: {
        const QByteArray held = f.holding(kCopy);
        struct stat before;
        QByteArray bytes = readFile(held);
        if (::lstat(held.constData(), &before) != 0 || bytes.size() < 100)
            return false;
        // Where file times are coarse, a write in the clock tick of the move's
        // record would keep the change time the review trusts.
        struct timespec now;
        do {
            ::usleep(1000);
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        } while (now.tv_sec < before.st_ctim.tv_sec ||
                 (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec <= before.st_ctim.tv_nsec));
        bytes[bytes.size() - 50] = char(~bytes[bytes.size() - 50]); // a pixel, in place
        const int fd = ::open(held.constData(), O_WRONLY);
        const bool written = fd >= 0 && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) ==
                                            ssize_t(bytes.size());
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        const bool timesBack = fd >= 0 && ::futimens(fd, times) == 0;
        if (fd >= 0)
            ::close(fd);
        return written && timesBack;
    }
    }
    return false;
}

QJsonObject jsonMove(const QJsonObject &report, qint64 run, const QByteArray &name)
{
    for (const QJsonValue &r : report.value("runs").toArray())
        if (r["run"].toInteger() == run)
            for (const QJsonValue &move : r["moves"].toArray())
                if (move["moved"]["name"].toString().toUtf8() == name)
                    return move.toObject();
    return {};
}

// The JSON's "where" and "path" of a place.
QString whereWord(const Place &place, bool back)
{
    switch (place.where) {
    case Place::Folder:
        return back ? "restored" : "folder";
    case Place::Holding:
        return "holding";
    case Place::Nowhere:
        break;
    }
    return "missing";
}

QJsonValue pathOf(const ReviewFolder &f, const Place &place)
{
    if (!place.found())
        return QJsonValue::Null;
    return QString::fromUtf8(place.where == Place::Holding ? f.holding(place.name)
                                                           : f.path(place.name));
}

void selectRun(ReviewWindow &window, qint64 run)
{
    QTreeWidget *runs = window.runList();
    for (int i = 0; i < runs->topLevelItemCount(); ++i)
        if (runs->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == run)
            runs->setCurrentItem(runs->topLevelItem(i));
}

int rowOf(ReviewWindow &window, const QByteArray &name)
{
    for (int r = 0; r < window.tableModel()->rowCount(); ++r)
        if (window.tableModel()->row(r).move.name == name)
            return r;
    return -1;
}

QString cell(ReviewWindow &window, int row, int column)
{
    return window.tableModel()->index(row, column).data().toString();
}

// The place the window shows a row's file from: its thumbnail's folder and name.
Place shownAt(ReviewWindow &window, int row, bool kept)
{
    ThumbnailLoader::Request request;
    if (!window.tableModel()->requestFor(row, kept, request))
        return {};
    return in(request.folder == ThumbnailLoader::HoldingFolder ? Place::Holding : Place::Folder,
              request.name);
}

QString placeText(const Place &place)
{
    return QString::number(int(place.where)) + ' ' + QString::fromUtf8(place.name);
}

// A JPEG whose frame follows far more metadata than a first read of its
// headers takes in: application segments of 64 KB each.
QByteArray jpegBehindMetadata(int seed, int segments)
{
    const QByteArray jpeg = encode(pattern(seed), "jpeg");
    QByteArray metadata;
    for (int i = 0; i < segments; ++i)
        metadata += QByteArray("\xff\xe2\xff\xff", 4) + QByteArray(0xffff - 2, char('a' + i % 26));
    return jpeg.left(2) + metadata + jpeg.mid(2);
}

} // namespace

Q_DECLARE_METATYPE(After)
Q_DECLARE_METATYPE(QList<Expected>)

class TestWhereabouts : public QObject
{
    Q_OBJECT
private slots:
    void bothFrontEndsTellTheSameState_data();
    void bothFrontEndsTellTheSameState();
    void sizesComeFromTheHeaders();
    void undoSaysWhatItDid();
};

void TestWhereabouts::bothFrontEndsTellTheSameState_data()
{
    QTest::addColumn<After>("after");
    QTest::addColumn<QList<Expected>>("expected");
    using S = MoveState;
    const Place folderCopy = in(Place::Folder, kCopy);
    const Place folderKept = in(Place::Folder, kKept);
    const Place heldCopy = in(Place::Holding, kCopy);
    const Place heldKept = in(Place::Holding, kKept);
    QTest::newRow("a run") << After::Run
                           << QList<Expected>{{1, kCopy, S::Held, heldCopy, folderKept}};
    QTest::newRow("a put back") << After::PutBack
                                << QList<Expected>{{1, kCopy, S::PutBack, folderCopy, folderKept}};
    // The swap keeps the copy and moves the other file, on record as run 2.
    QTest::newRow("a swap") << After::Swap
                            << QList<Expected>{{1, kCopy, S::PutBack, folderCopy, heldKept},
                                               {2, kKept, S::Held, heldKept, folderCopy}};
    QTest::newRow("a full restore")
        << After::FullRestore
        << QList<Expected>{{1, kCopy, S::PutBack, folderCopy, folderKept},
                           {2, kKept, S::PutBack, folderKept, folderCopy}};
    QTest::newRow("a later run moves the kept file")
        << After::LaterRunMovesKept
        << QList<Expected>{{1, kCopy, S::Held, heldCopy, heldKept},
                           {2, kKept, S::Held, heldKept, in(Place::Folder, "pic1 big.bmp")}};
    QTest::newRow("a held file replaced")
        << After::HeldReplaced
        << QList<Expected>{{1, kCopy, S::Changed, in(Place::Nowhere), folderKept}};
    QTest::newRow("a held file rewritten, its times set back")
        << After::HeldRewrittenTimesSetBack
        << QList<Expected>{{1, kCopy, S::Changed, in(Place::Nowhere), folderKept}};
}

void TestWhereabouts::bothFrontEndsTellTheSameState()
{
    QFETCH(After, after);
    QFETCH(QList<Expected>, expected);
    ReviewFolder f;
    QCOMPARE(f.runOnPairs(1), 1);
    QVERIFY(apply(f, after));

    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(f.root));
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    const Tovix review = runTovix({"review", f.root, "--json"});
    QCOMPARE(review.status, 0);
    const QJsonObject report = QJsonDocument::fromJson(review.out).object();
    QTemporaryDir elsewhere;
    const QByteArray pagePath = QFile::encodeName(elsewhere.filePath(QStringLiteral("page.html")));
    QCOMPARE(runTovix({"review", f.root, "--html", pagePath}).status, 0);

    QCOMPARE(window->runList()->topLevelItemCount(), report.value("runs").toArray().size());
    int held = 0;
    for (const Expected &e : expected) {
        const QByteArray where = "run " + QByteArray::number(e.run) + ", " + e.name;
        selectRun(*window, e.run);
        const int row = rowOf(*window, e.name);
        QVERIFY2(row >= 0, where.constData());
        const QJsonObject move = jsonMove(report, e.run, e.name);
        QVERIFY2(!move.isEmpty(), where.constData());

        QCOMPARE(cell(*window, row, ReviewTableModel::StateColumn), ReviewTexts::state(e.state));
        QCOMPARE(move.value("now").toString(), QString::fromLatin1(ReportJson::stateWord(e.state)));
        held += e.state == MoveState::Held ? 1 : 0;

        // The places the window shows the pictures from, and the JSON's.
        QCOMPARE(placeText(shownAt(*window, row, false)), placeText(e.moved));
        QCOMPARE(placeText(shownAt(*window, row, true)), placeText(e.kept));
        QCOMPARE(move["moved"]["where"].toString(),
                 whereWord(e.moved, e.state == MoveState::PutBack));
        QCOMPARE(move["moved"]["path"], pathOf(f, e.moved));
        QCOMPARE(move["kept"]["where"].toString(), whereWord(e.kept, false));
        QCOMPARE(move["kept"]["path"], pathOf(f, e.kept));
        // A file that is there is shown, never "not found" or "cannot be shown".
        QCOMPARE(cell(*window, row, ReviewTableModel::KeptColumn)
                     .contains(QStringLiteral("見つかりません")),
                 !e.kept.found());
        for (const bool kept : {false, true})
            if ((kept ? e.kept : e.moved).found())
                QTRY_VERIFY2(!window->tableModel()
                                  ->index(row, kept ? ReviewTableModel::KeptColumn
                                                    : ReviewTableModel::MovedColumn)
                                  .data(Qt::DecorationRole)
                                  .isNull(),
                             where.constData());
    }
    // The page says "in Tovix_Temp", with the command that puts it back,
    // only for a file that is there.
    const QByteArray page = readFile(pagePath);
    QCOMPARE(page.count("<td>in Tovix_Temp"), held);
    QCOMPARE(page.count("To put it back:"), held);
}

void TestWhereabouts::sizesComeFromTheHeaders()
{
    ReviewFolder f;
    const QByteArray rhythm = jpegBehindMetadata(3, 12); // 786 KB before its frame
    f.add("rhythm.jpg", rhythm + "longer");
    f.add("rhythm copy.jpg", rhythm);
    QVERIFY(scanAgain(f.root));
    const Tovix review = runTovix({"review", f.root, "--json"});
    QCOMPARE(review.status, 0);
    const QJsonObject move =
        jsonMove(QJsonDocument::fromJson(review.out).object(), 1, "rhythm copy.jpg");
    for (const char *file : {"moved", "kept"}) {
        QCOMPARE(move[file]["width"].toInt(), 64);
        QCOMPARE(move[file]["height"].toInt(), 48);
    }
    const QByteArray text = runTovix({"review", f.root}).out;
    QVERIFY2(text.contains("  rhythm copy.jpg -> Tovix_Temp/rhythm copy.jpg  ") &&
                 text.count(" KB, 64x48\n") == 2,
             text.constData());
}

void TestWhereabouts::undoSaysWhatItDid()
{
    ReviewFolder f;
    QCOMPARE(f.runOnPairs(1), 1);
    QVERIFY(swapPair(f.root));
    // A plain restore takes the newest run, the swap, and says so.
    Tovix restored = runTovix({"restore", f.root});
    QCOMPARE(restored.status, 0);
    QCOMPARE(restored.out,
             QByteArray("taking run 2, the newest run that moved files: the swap that kept pic1 "
                        "copy.bmp of run 1 and moved pic1.bmp instead (--run N for another run, "
                        "--all for every run)\n"
                        "restored pic1.bmp from Tovix_Temp/pic1.bmp (run 2)\n"
                        "1 restored, 0 left\n"));
    // Files already back are counted as such, not as left.
    restored = runTovix({"restore", f.root, "--all"});
    QCOMPARE(restored.status, 0);
    QCOMPARE(restored.out, QByteArray("0 restored, 0 left, 2 already back\n"));

    ReviewFolder pairs;
    QCOMPARE(pairs.runOnPairs(3), 3);
    QCOMPARE(runTovix({"restore", pairs.root, "pic2 copy.bmp", "pic3 copy.bmp"}).status, 0);
    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(pairs.root));
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("putBackRun")),
                      Qt::LeftButton);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("status"))->text(),
             QStringLiteral("1 件を戻しました。2 件は既に戻してありました。"));
    QCOMPARE(cell(*window, rowOf(*window, "pic2 copy.bmp"), ReviewTableModel::ResultColumn),
             QStringLiteral("既に戻してあります"));
    QCOMPARE(cell(*window, rowOf(*window, "pic1 copy.bmp"), ReviewTableModel::ResultColumn),
             QStringLiteral("戻しました"));
}

QTEST_MAIN(TestWhereabouts)
#include "tst_whereabouts.moc"
