// SPDX-License-Identifier: GPL-3.0-or-later
// File-system faults during whole runs: one call fails, or the process is
// killed before one call. Whatever happens, no byte of a picture is lost, no
// partial copy appears under a real name, a failure is reported and counted,
// and the run goes on as its rules say.

#include "scan/files/folderlisting.h"
#include "scan/files/folderlock.h"
#include "scan/run/scanengine.h"
#include "tests/support/expectedtexts.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

using namespace tovix;

using namespace Fixtures;
using Call = FaultyFileSystem::Call;

Q_DECLARE_METATYPE(FaultyFileSystem::Call)

namespace {
// The ways a move can go, by what the file system offers.
enum class Route { Rename, Link, Copy, Placeholder };
} // namespace
Q_DECLARE_METATYPE(Route)

namespace {

void limitTo(FaultyFileSystem &fs, Route route)
{
    fs.noRenameNoReplace = route == Route::Link || route == Route::Placeholder;
    fs.noLinks = route == Route::Placeholder;
    fs.crossDevice = route == Route::Copy;
}

// Each route as a row of its own.
void addEveryRoute()
{
    QTest::addColumn<Route>("route");
    QTest::newRow("rename") << Route::Rename;
    QTest::newRow("hard link, then remove the source") << Route::Link;
    QTest::newRow("copy to another file system") << Route::Copy;
    QTest::newRow("copy where names are claimed first") << Route::Placeholder;
}

bool isTemporary(const QByteArray &name)
{
    return name.startsWith(".tovix-") && name.endsWith(".part");
}

// An original renamed aside in its own folder on the copy route, just before
// it is checked and removed: a kill in that instant leaves it there.
bool isAside(const QByteArray &name)
{
    return name.startsWith(".tovix-") && name.endsWith(".moving");
}

// a.bmp and b.bmp show one picture, c.bmp and d.bmp another, all of one
// length: b.bmp and then d.bmp are the files a run moves.
struct Folder : ScratchFolder
{
    QMap<QByteArray, QByteArray> originals;

    explicit Folder(bool fourFiles = true)
    {
        const QByteArray first = encode(pattern(21), "bmp");
        const QByteArray second = encode(pattern(22), "bmp");
        originals = {{"a.bmp", first}, {"b.bmp", first}, {"c.bmp", second}};
        if (fourFiles)
            originals.insert("d.bmp", second);
        for (auto it = originals.cbegin(); it != originals.cend(); ++it)
            write(it.key(), it.value());
    }

    // Regular files directly in a folder, name → content.
    static QMap<QByteArray, QByteArray> files(const QByteArray &folder)
    {
        QMap<QByteArray, QByteArray> found;
        for (const QByteArray &name : namesIn(folder)) {
            struct stat st;
            const QByteArray p = joinPath(folder, name);
            if (::lstat(p.constData(), &st) == 0 && S_ISREG(st.st_mode))
                found.insert(name, readFile(p));
        }
        return found;
    }

    // Nothing lost and nothing partial: the target folder holds only originals,
    // unchanged (or one renamed aside whose whole copy is already named in
    // Tovix_Temp); the holding folder holds, under real names, only whole
    // copies of originals (or, where allowed, an empty file that claimed a
    // name); and every original is in one of the two.
    void verifyNothingLost(bool allowClaimedName = false) const
    {
        const auto target = files(root);
        const auto held = files(holding());
        for (auto it = target.cbegin(); it != target.cend(); ++it)
            QVERIFY2(isAside(it.key()) ? held.values().contains(it.value()) &&
                                             originals.values().contains(it.value())
                                       : originals.value(it.key()) == it.value(),
                     it.key().constData());
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            if (isTemporary(it.key()))
                continue;
            const bool whole = originals.values().contains(it.value());
            QVERIFY2(whole || (allowClaimedName && it.value().isEmpty()),
                     ("partial file under a real name: " + it.key()).constData());
        }
        for (auto it = originals.cbegin(); it != originals.cend(); ++it)
            QVERIFY2(target.value(it.key()) == it.value() || held.values().contains(it.value()),
                     ("lost: " + it.key()).constData());
    }
};

struct Run
{
    RecordingHost host;
    qint64 dupCount = 0;
    qint64 errCount = 0;
};

void scan(const QByteArray &root, FileSystem &fs, Run &run)
{
    run.host.folder = QFile::decodeName(root);
    ScanEngine engine(run.host, fs);
    engine.startTimer();
    engine.performRun();
    run.dupCount = engine.DupCount();
    run.errCount = engine.ErrCount();
}

void scan(const Folder &folder, Route route, Run &run)
{
    FaultyFileSystem fs;
    fs.order = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    limitTo(fs, route);
    scan(folder.root, fs, run);
}

// The journal of a run without faults on a folder like the test's, and in it
// the index of the n-th call of that kind on that path, counted from the first
// call whose path contains `after`, when given.
int indexOfStep(Route route, Call call, const QByteArray &pathText, int occurrence,
                bool shortWrites, const QByteArray &after = {})
{
    Folder dry;
    FaultyFileSystem fs;
    fs.order = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    fs.shortWrites = shortWrites;
    limitTo(fs, route);
    Run run;
    scan(dry.root, fs, run);
    QByteArray text = pathText;
    text.replace("ROOT", dry.root);
    int index = -1;
    if (!after.isEmpty()) {
        index = -1;
        for (int i = 0; i < fs.journal.size() && index < 0; ++i)
            if (fs.journal.at(i).what.contains(after))
                index = i;
    }
    for (int n = 0; n < occurrence; ++n)
        index = fs.find(call, text, index + 1);
    return index;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void failedMoveKeepsSourceAndRunGoesOn_data();
    void failedMoveKeepsSourceAndRunGoesOn();
    void holdingFolderCannotBeMade_data();
    void holdingFolderCannotBeMade();
    void folderThatCannotBeRead_data();
    void folderThatCannotBeRead();
    void killedBetweenAnyTwoSteps_data();
    void killedBetweenAnyTwoSteps();
    void sourceChangedDuringMoveIsKept_data();
    void sourceChangedDuringMoveIsKept();
    void versionSavedAtAnyStepOfAMoveIsKept_data();
    void versionSavedAtAnyStepOfAMoveIsKept();
    void rewrittenInPlaceWithTimeRestoredIsSeen();
    void oneRunPerFolder();
    void runOnAHeldFolderMovesNothing();
    void folderThatCannotBeLocked();
    void newHoldingFolderIsFlushedBesideTheRun();
};

void TestFaults::failedMoveKeepsSourceAndRunGoesOn_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("path"); // ROOT stands for the target folder
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("reason");

    const QString copy = QStringLiteral("Tovix_Temp へのコピーに失敗しました。");
    const QString flush = QStringLiteral("Tovix_Temp へのコピーをディスクに書き込めませんでした。");
    const QString name = QStringLiteral("Tovix_Temp の中でファイル名を付けられませんでした。");
    const QString remove = QStringLiteral("元のファイルを削除できませんでした。");
    const QString move = QStringLiteral("Tovix_Temp へ移せませんでした。");
    const QString full = QStringLiteral("ディスクの空き容量が足りません");
    const QString denied = QStringLiteral("アクセスが拒否されました");
    const QString io = QStringLiteral("入出力エラーが発生しました");
    const QString readOnly = QStringLiteral("読み取り専用の場所です");

    // Copies are written in halves here, so the second write is half-way.
    QTest::newRow("disk full half-way through the copy")
        << Route::Copy << Call::Write << QByteArray("Tovix_Temp/.tovix-") << 2 << QByteArray()
        << ENOSPC << copy << full;
    QTest::newRow("reading the source fails during the copy")
        << Route::Copy << Call::Read << QByteArray("ROOT/b.bmp") << 1
        << QByteArray("Tovix_Temp/.tovix-") << EIO << copy << io;
    QTest::newRow("flushing the copy fails")
        << Route::Copy << Call::Fsync << QByteArray("Tovix_Temp/.tovix-") << 1 << QByteArray()
        << EIO << flush << io;
    QTest::newRow("closing the copy fails")
        << Route::Copy << Call::Close << QByteArray("Tovix_Temp/.tovix-") << 1 << QByteArray()
        << EIO << flush << io;
    QTest::newRow("final naming in Tovix_Temp refused")
        << Route::Copy << Call::RenameNoReplace << QByteArray("Tovix_Temp/.tovix-") << 1
        << QByteArray() << EACCES << name << denied;
    QTest::newRow("final naming refused where names are claimed first")
        << Route::Placeholder << Call::RenameAt << QByteArray("Tovix_Temp/.tovix-") << 1
        << QByteArray() << EIO << name << io;
    // The original is renamed aside before it is removed, on both routes.
    QTest::newRow("source delete refused after the copy")
        << Route::Copy << Call::UnlinkAt << QByteArray("ROOT/.tovix-") << 1 << QByteArray() << EROFS
        << remove << readOnly;
    QTest::newRow("source delete refused after the link")
        << Route::Link << Call::UnlinkAt << QByteArray("ROOT/.tovix-") << 1 << QByteArray()
        << EACCES << remove << denied;
    QTest::newRow("link into Tovix_Temp refused")
        << Route::Link << Call::LinkAt << QByteArray("ROOT/b.bmp") << 1 << QByteArray() << EACCES
        << move << denied;
    QTest::newRow("rename refused in a read-only folder")
        << Route::Rename << Call::RenameNoReplace << QByteArray("ROOT/b.bmp") << 1 << QByteArray()
        << EROFS << move << readOnly;
}

void TestFaults::failedMoveKeepsSourceAndRunGoesOn()
{
    QFETCH(Route, route);
    QFETCH(Call, call);
    QFETCH(QByteArray, path);
    QFETCH(int, occurrence);
    QFETCH(QByteArray, after);
    QFETCH(int, error);
    QFETCH(QString, stage);
    QFETCH(QString, reason);

    const int at = indexOfStep(route, call, path, occurrence, true, after);
    QVERIFY2(at >= 0, "the step to fail is not in the run");

    Folder folder;
    FaultyFileSystem fs;
    fs.order = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    fs.shortWrites = true;
    limitTo(fs, route);
    fs.failAt = at;
    fs.failError = error;
    Run run;
    scan(folder.root, fs, run);

    // b.bmp stays where it was, reported once and counted; the run went on
    // and moved d.bmp.
    QCOMPARE(run.host.errors.size(), 1);
    const QString &message = run.host.errors.first();
    QVERIFY2(message.startsWith(folder.display("b.bmp")), qPrintable(message));
    QVERIFY2(message.contains(stage), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(run.errCount, 1);
    QCOMPARE(run.dupCount, 1);
    QCOMPARE(run.host.messages.size(), 1);
    QVERIFY(run.host.messages.first().startsWith(ExpectedTexts::summaryHead(4, 1, 1)));

    folder.verifyNothingLost();
    QCOMPARE(Folder::files(folder.root).keys(), (QList<QByteArray>{"a.bmp", "b.bmp", "c.bmp"}));
    QCOMPARE(namesIn(folder.holding()), QList<QByteArray>{"d.bmp"});
    QCOMPARE(readFile(joinPath(folder.holding(), "d.bmp")), folder.originals.value("d.bmp"));
}

void TestFaults::holdingFolderCannotBeMade_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no rights to create it")
        << Call::MkdirAt << EACCES << QStringLiteral("アクセスが拒否されました");
    QTest::newRow("read-only file system")
        << Call::MkdirAt << EROFS << QStringLiteral("読み取り専用の場所です");
    QTest::newRow("created but cannot be opened")
        << Call::OpenAt << EACCES << QStringLiteral("アクセスが拒否されました");
}

void TestFaults::holdingFolderCannotBeMade()
{
    QFETCH(Call, call);
    QFETCH(int, error);
    QFETCH(QString, reason);

    const int at = indexOfStep(Route::Rename, call, "ROOT/Tovix_Temp", 1, false);
    QVERIFY(at >= 0);
    Folder folder;
    FaultyFileSystem fs;
    fs.failAt = at;
    fs.failError = error;
    Run run;
    scan(folder.root, fs, run);

    // One clear message, counted, and nothing moves.
    QCOMPARE(run.host.errors.size(), 1);
    const QString &message = run.host.errors.first();
    QVERIFY2(
        message.startsWith(folder.display("Tovix_Temp") + QStringLiteral("を作成できません。")),
        qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(run.errCount, 1);
    QCOMPARE(run.dupCount, 0);
    QCOMPARE(run.host.messages.size(), 1);
    QVERIFY(run.host.messages.first().startsWith(ExpectedTexts::summaryHead(4, 0, 1)));
    QCOMPARE(Folder::files(folder.root), folder.originals);
}

void TestFaults::folderThatCannotBeRead_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    const QString denied = QStringLiteral("アクセスが拒否されました");
    QTest::newRow("no read permission") << Call::OpenAt << QByteArray("ROOT") << EACCES << denied;
    // Read but not search permission: its names cannot be reached.
    QTest::newRow("no search permission")
        << Call::OpenAt << QByteArray("ROOT/.") << EACCES << denied;
    QTest::newRow("listing fails") << Call::ReadDirectory << QByteArray("ROOT") << EIO
                                   << QStringLiteral("入出力エラーが発生しました");
}

// The folder itself cannot be read: said so, not that Tovix_Temp cannot be
// made, and nothing is touched.
void TestFaults::folderThatCannotBeRead()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, path);
    QFETCH(int, error);
    QFETCH(QString, reason);

    const int at = indexOfStep(Route::Rename, call, path, 1, false);
    QVERIFY(at >= 0);
    Folder folder;
    FaultyFileSystem fs;
    fs.failAt = at;
    fs.failError = error;
    RecordingHost host;
    host.folder = QFile::decodeName(folder.root);
    ScanEngine engine(host, fs);
    engine.startTimer();
    engine.performRun();

    QCOMPARE(host.errors.size(), 1);
    const QString &message = host.errors.first();
    QCOMPARE(message, QFile::decodeName(folder.root) + QStringLiteral("を読み取れません。\r\n（") +
                          reason + QStringLiteral("、errno ") + QString::number(error) +
                          QStringLiteral("）\r\nファイルは移動しません。"));
    QCOMPARE(engine.ErrCount(), 1);
    QCOMPARE(engine.DupCount(), 0);
    QCOMPARE(host.messages.size(), 1);
    QVERIFY(host.messages.first().startsWith(ExpectedTexts::summaryHead(0, 0, 1)));
    QCOMPARE(engine.record().failures.size(), size_t(1));
    QCOMPARE(engine.record().failures.front().kind, RunRecord::Failure::Folder);
    QCOMPARE(engine.record().failures.front().number, error);
    QCOMPARE(Folder::files(folder.root), folder.originals);
    QVERIFY(!exists(folder.holding()));
}

void TestFaults::killedBetweenAnyTwoSteps_data()
{
    addEveryRoute();
}

// The process ends just before each file call from the first touch of the
// holding folder to the end of the move, as a kill or a crash would end it;
// then a new run on the same folder finishes the work.
void TestFaults::killedBetweenAnyTwoSteps()
{
    QFETCH(Route, route);

    QList<FaultyFileSystem::Step> journal;
    {
        Folder dry(false);
        FaultyFileSystem fs;
        fs.order = {"a.bmp", "b.bmp", "c.bmp"};
        limitTo(fs, route);
        Run run;
        scan(dry.root, fs, run);
        QCOMPARE(run.dupCount, 1);
        journal = fs.journal;
        for (auto &step : journal)
            step.what.replace(dry.root, "ROOT");
    }
    int first = -1;
    int last = -1;
    for (int i = 0; i < journal.size(); ++i) {
        if (journal.at(i).what.contains("ROOT/Tovix_Temp")) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    QVERIFY(first >= 0 && last > first);

    for (int killAt = first; killAt <= last; ++killAt) {
        const QByteArray where = QByteArray::number(killAt) + ": " + journal.at(killAt).what;
        Folder folder(false);
        const pid_t child = ::fork();
        if (child == 0) {
            FaultyFileSystem fs;
            fs.order = {"a.bmp", "b.bmp", "c.bmp"};
            limitTo(fs, route);
            fs.killAt = killAt;
            Run run;
            scan(folder.root, fs, run);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kKilledExitCode,
                 where.constData());

        // Only where names are claimed by an empty file first can a kill
        // leave that empty file behind; the source is whole beside it.
        folder.verifyNothingLost(route == Route::Placeholder);
        if (QTest::currentTestFailed())
            QFAIL(where.constData());

        Run again;
        scan(folder, route, again);
        QVERIFY2(again.host.errors.isEmpty(), qPrintable(again.host.errors.join('\n')));
        QCOMPARE(again.host.messages.size(), 1);
        folder.verifyNothingLost(route == Route::Placeholder);
        QList<QByteArray> left = Folder::files(folder.root).keys();
        left.removeIf(isAside);
        QCOMPARE(left, (QList<QByteArray>{"a.bmp", "c.bmp"}));
        if (QTest::currentTestFailed())
            QFAIL(where.constData());
    }
}

void TestFaults::sourceChangedDuringMoveIsKept_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Call>("call"); // the change comes right after this call
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("replace"); // a new file renamed over it, or bytes added in place

    QTest::newRow("copy: written to once copied")
        << Route::Copy << Call::Fsync << QByteArray("Tovix_Temp/.tovix-") << false;
    QTest::newRow("copy: written to once the copy is named")
        << Route::Copy << Call::RenameNoReplace << QByteArray("Tovix_Temp/.tovix-") << false;
    QTest::newRow("copy: replaced once the copy is named")
        << Route::Copy << Call::RenameNoReplace << QByteArray("Tovix_Temp/.tovix-") << true;
    QTest::newRow("link: written to once linked")
        << Route::Link << Call::LinkAt << QByteArray("ROOT/b.bmp") << false;
    QTest::newRow("link: replaced once linked")
        << Route::Link << Call::LinkAt << QByteArray("ROOT/b.bmp") << true;
}

// Another program saves the file while it is being moved. Its newest content
// must survive, in the folder or in Tovix_Temp. (Between the last look at the
// file and the removal of its name there is still an instant no check can
// close; these changes come before that look.)
void TestFaults::sourceChangedDuringMoveIsKept()
{
    QFETCH(Route, route);
    QFETCH(Call, call);
    QFETCH(QByteArray, path);
    QFETCH(bool, replace);

    const int step = indexOfStep(route, call, path, 1, false);
    QVERIFY(step >= 0);
    const int at = step + 1;
    Folder folder;
    const QByteArray source = folder.path("b.bmp");
    const QByteArray edited = folder.originals.value("b.bmp") + "edited";
    FaultyFileSystem fs;
    fs.order = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    limitTo(fs, route);
    fs.beforeCall = [&](int index) {
        if (index != at)
            return;
        if (replace) {
            QVERIFY(writeFile(source + ".new", edited));
            QCOMPARE(::rename((source + ".new").constData(), source.constData()), 0);
        } else {
            const int fd = ::open(source.constData(), O_WRONLY | O_APPEND);
            QCOMPARE(::write(fd, "edited", 6), ssize_t(6));
            ::close(fd);
        }
    };
    Run run;
    scan(folder.root, fs, run);

    const auto target = Folder::files(folder.root);
    const auto held = Folder::files(folder.holding());
    QVERIFY2(target.value("b.bmp") == edited || held.values().contains(edited),
             "the newest content of b.bmp is lost");
    QCOMPARE(target.value("a.bmp"), folder.originals.value("a.bmp"));
    QCOMPARE(target.value("c.bmp"), folder.originals.value("c.bmp"));
    QCOMPARE(held.value("d.bmp"), folder.originals.value("d.bmp"));
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        QVERIFY2(!isTemporary(it.key()), it.key().constData());
    QCOMPARE(run.errCount, qint64(run.host.errors.size()));
    QCOMPARE(run.dupCount, qint64(4 - target.size()));
}

void TestFaults::versionSavedAtAnyStepOfAMoveIsKept_data()
{
    addEveryRoute();
}

// Another program saves a new version of b.bmp (a new file renamed over its
// name) before any one file call from the run's last look at it to the end
// of the run. The new version is never removed: it stays in the folder, or,
// saved before the single rename that moves the file, goes whole into
// Tovix_Temp. What the run counts agrees with the disk.
void TestFaults::versionSavedAtAnyStepOfAMoveIsKept()
{
    QFETCH(Route, route);
    const QList<QByteArray> order = {"a.bmp", "b.bmp", "c.bmp"};
    int first = -1;
    int last = -1;
    {
        Folder dry(false);
        FaultyFileSystem fs;
        fs.order = order;
        limitTo(fs, route);
        Run run;
        scan(dry.root, fs, run);
        QCOMPARE(run.dupCount, 1);
        int move = -1;
        for (int i = 0; i < fs.journal.size() && move < 0; ++i) {
            const QByteArray &what = fs.journal.at(i).what;
            if (what.contains("Tovix_Temp/b.bmp") || what.contains("Tovix_Temp/.tovix-"))
                move = i;
        }
        QVERIFY(move >= 0);
        for (int i = move; i >= 0 && first < 0; --i)
            if (fs.journal.at(i).call == Call::StatAt && fs.journal.at(i).what == dry.path("b.bmp"))
                first = i;
        last = int(fs.journal.size()) - 1;
    }
    QVERIFY(first >= 0);

    const QByteArray edited = "a new version of b.bmp";
    for (int at = first; at <= last; ++at) {
        const QByteArray where = "saved before call " + QByteArray::number(at);
        Folder folder(false);
        const QByteArray source = folder.path("b.bmp");
        FaultyFileSystem fs;
        fs.order = order;
        limitTo(fs, route);
        fs.beforeCall = [&](int index) {
            if (index != at)
                return;
            QVERIFY(writeFile(source + ".saving", edited));
            QCOMPARE(::rename((source + ".saving").constData(), source.constData()), 0);
        };
        Run run;
        scan(folder.root, fs, run);

        const auto target = Folder::files(folder.root);
        const auto held = Folder::files(folder.holding());
        QVERIFY2(target.values().contains(edited) || held.values().contains(edited),
                 (where + ": the new version is gone").constData());
        QCOMPARE(target.value("a.bmp"), folder.originals.value("a.bmp"));
        QCOMPARE(target.value("c.bmp"), folder.originals.value("c.bmp"));
        for (auto it = target.cbegin(); it != target.cend(); ++it)
            QVERIFY2(!isAside(it.key()), (where + ": left " + it.key()).constData());
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            QVERIFY2(!isTemporary(it.key()) && !isAside(it.key()) &&
                         (it.value() == edited || it.value() == folder.originals.value("b.bmp")),
                     (where + ": " + it.key()).constData());
        QVERIFY2(run.dupCount + run.errCount == 1, where.constData());
        QVERIFY2(held.contains("b.bmp") == (run.dupCount == 1), where.constData());
    }
}

// Another program rewrites b.bmp in place between its draw and its move: the
// same length, another picture, and its modification time set back. Only the
// inode's change time tells; b.bmp is drawn again and stays.
void TestFaults::rewrittenInPlaceWithTimeRestoredIsSeen()
{
    // The last looks at b.bmp before its move: the check that it is unchanged,
    // then the plan's. The rewrite comes just before the first of them.
    Folder dry;
    FaultyFileSystem probe;
    probe.order = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    Run dryRun;
    scan(dry.root, probe, dryRun);
    const int move = probe.find(Call::RenameNoReplace, dry.path("b.bmp"));
    QVERIFY(move >= 0);
    QList<int> looks;
    for (int i = probe.find(Call::StatAt, dry.path("b.bmp")); i >= 0 && i < move;
         i = probe.find(Call::StatAt, dry.path("b.bmp"), i + 1))
        looks.append(i);
    QVERIFY(looks.size() >= 2);
    const int at = looks.at(looks.size() - 2);

    Folder folder;
    const QByteArray path = folder.path("b.bmp");
    const QByteArray other = encode(pattern(23), "bmp");
    QCOMPARE(other.size(), folder.originals.value("b.bmp").size());
    FaultyFileSystem fs;
    fs.order = probe.order;
    fs.beforeCall = [&](int index) {
        if (index != at)
            return;
        struct stat before;
        QCOMPARE(::stat(path.constData(), &before), 0);
        const int fd = ::open(path.constData(), O_WRONLY);
        QCOMPARE(::write(fd, other.constData(), size_t(other.size())), ssize_t(other.size()));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::futimens(fd, times), 0);
        ::close(fd);
    };
    Run run;
    scan(folder.root, fs, run);

    QCOMPARE(readFile(path), other);
    QCOMPARE(run.dupCount, 1);
    QCOMPARE(run.errCount, 0);
    QCOMPARE(namesIn(folder.holding()), QList<QByteArray>{"d.bmp"});
}

// A second run on a folder that one run holds: its lock is refused at once,
// whether the holder is another process or another lock in this one, and is
// free again when the holder's lock ends (with its object or its process).
void TestFaults::oneRunPerFolder()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    int held[2];
    int release[2];
    QCOMPARE(::pipe(held), 0);
    QCOMPARE(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        FolderLock lock;
        const char result = lock.acquire(FileSystem::real(), fd).ready() ? 0 : 1;
        ::close(fd); // the lock keeps a descriptor of its own
        char go = 0;
        if (::write(held[1], &result, 1) != 1 || ::read(release[0], &go, 1) != 1)
            ::_exit(2);
        ::_exit(0);
    }
    char childResult = -1;
    QCOMPARE(::read(held[0], &childResult, 1), ssize_t(1));
    QCOMPARE(int(childResult), 0);

    // Through another path to the same folder, as a second instance might type it.
    const QByteArray link = root + "-link";
    QCOMPARE(::symlink(root.constData(), link.constData()), 0);
    const auto unlinkLink = qScopeGuard([&] { ::unlink(link.constData()); });
    const int fd = ::open(link.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([&] { ::close(fd); });
    FolderLock second;
    QCOMPARE(second.acquire(FileSystem::real(), fd), OpenOutcome::busy());
    QVERIFY(!second.isHeld());

    QCOMPARE(::write(release[1], "x", 1), ssize_t(1));
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(second.acquire(FileSystem::real(), fd), OpenOutcome());
    QVERIFY(second.isHeld());
    for (int p : {held[0], held[1], release[0], release[1]})
        ::close(p);

    // Within one process too: each lock is its own open description.
    {
        FolderLock third;
        QCOMPARE(third.acquire(FileSystem::real(), fd), OpenOutcome::busy());
        second.release();
        QCOMPARE(third.acquire(FileSystem::real(), fd), OpenOutcome());
        FolderLock fourth;
        QCOMPARE(fourth.acquire(FileSystem::real(), fd), OpenOutcome::busy());
    }
    FolderLock fifth;
    QCOMPARE(fifth.acquire(FileSystem::real(), fd), OpenOutcome());
}

// A run on a folder another run holds says so, counts it and touches nothing,
// not even Tovix_Temp; once the folder is free, a run moves as usual and
// clears the parts a killed copy left, and nothing else.
void TestFaults::runOnAHeldFolderMovesNothing()
{
    Folder folder;
    const int fd = ::open(folder.root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([&] { ::close(fd); });
    {
        FolderLock other;
        QCOMPARE(other.acquire(FileSystem::real(), fd), OpenOutcome());
        Run run;
        scan(folder.root, FileSystem::real(), run);
        QCOMPARE(run.dupCount, 0);
        QCOMPARE(run.errCount, 1);
        QCOMPARE(run.host.errors,
                 QStringList{QFile::decodeName(folder.root) +
                             QStringLiteral("は他の Tovix が処理中です。\r\n"
                                            "しばらくしてからやり直してください。")});
        QCOMPARE(run.host.messages.size(), 1);
        QVERIFY(run.host.messages.first().startsWith(ExpectedTexts::summaryHead(4, 0, 1)));
        QVERIFY(!exists(folder.holding()));
        QCOMPARE(Folder::files(folder.root), folder.originals);
    }

    QCOMPARE(::mkdir(folder.holding().constData(), 0755), 0);
    const QByteArray left = folder.holding() + "/.tovix-4242-7.part";
    const QByteArray kept = folder.holding() + "/.tovix-journal";
    QVERIFY(writeFile(left, "half a copy"));
    QVERIFY(writeFile(kept, "tovix-journal\t1\n"));
    Run run;
    scan(folder.root, FileSystem::real(), run);
    QCOMPARE(run.dupCount, 2);
    QCOMPARE(run.errCount, 0);
    QVERIFY(!exists(left));
    QVERIFY(exists(kept));
}

// A file system that cannot lock says so, and nothing is left open.
void TestFaults::folderThatCannotBeLocked()
{
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    FaultyFileSystem fs;
    fs.rule(Call::Flock).fails(ENOLCK);
    int opened = 0;
    int closed = 0;
    fs.rule(Call::OpenAt).after([&] { ++opened; });
    fs.rule(Call::Close).before([&](const QByteArray &) { ++closed; });
    FolderLock lock;
    QCOMPARE(lock.acquire(fs, fd), OpenOutcome::failed(ENOLCK));
    QVERIFY(!lock.isHeld());
    QCOMPARE(closed, opened);
    ::close(fd);
}

// Tovix_Temp, just made, reaches the disk with the target folder's flush,
// which takes tens of milliseconds on a busy disk in a big folder: made on a
// thread of its own while the run goes on and shows its first pair, and
// finished before the first file goes in.
void TestFaults::newHoldingFolderIsFlushedBesideTheRun()
{
    Folder folder;
    QSemaphore released;
    QSemaphore begun;
    std::atomic<bool> flushBegun{false};
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> flushed{false};
    FaultyFileSystem fs;
    fs.order = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    fs.onOtherThread = [&](Call call, const QByteArray &what) {
        if (call != Call::Fsync || what != folder.root)
            return 0;
        flushBegun = true;
        begun.release();
        gaveUp = !released.tryAcquire(1, 10000);
        QThread::msleep(50); // still under way when a move that did not wait comes
        flushed = true;
        return 0;
    };
    bool movedBeforeFlushed = false;
    fs.beforeCall = [&](int index) {
        const FaultyFileSystem::Step &step = fs.journal.at(index);
        if (step.call == Call::RenameNoReplace && step.what.contains("/Tovix_Temp/") && !flushed)
            movedBeforeFlushed = true;
    };
    Run run;
    std::atomic<bool> releasing{false};
    // Once Tovix_Temp is made, the next yield waits for the flusher to begin,
    // however late a loaded machine starts its thread: the run must still be
    // yielding then, not blocked on the flush.
    run.host.onYield = [&](RecordingHost &) {
        if (releasing || !exists(folder.holding()))
            return;
        if (begun.tryAcquire(1, 10000) && !releasing.exchange(true))
            released.release(); // the run yields to the window during the flush
    };
    scan(folder.root, fs, run);

    QVERIFY2(flushBegun, "the target folder was not flushed on a thread of its own");
    QVERIFY2(!gaveUp, "the run waited for the flush before it yielded");
    QVERIFY2(!movedBeforeFlushed, "a file went into Tovix_Temp before its flush");
    QCOMPARE(run.dupCount, 2);
    QCOMPARE(fs.find(Call::Fsync, folder.root), -1); // not on the run's thread as well
    folder.verifyNothingLost();
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
