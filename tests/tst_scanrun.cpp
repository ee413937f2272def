// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
#include "scan/run/scanengine.h"
#include "tests/support/expectedtexts.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

using namespace tovix;

using namespace Fixtures;
using Call = FaultyFileSystem::Call;

namespace {

// A folder to scan, with its files listed in the order they were added.
struct Folder : ScratchFolder
{
    // The canvas a file gives, to match against the trace.
    QString canvasOf(const QByteArray &name) const
    {
        const DecodeResult decoded = PictureDecoder().decode(path(name));
        return imageFingerprint(stretchToCanvas(decoded.image, 111));
    }
};

// Checks the summary byte for byte, the elapsed time by its form.
void verifySummary(const QString &message, qint64 count, qint64 dup, qint64 err)
{
    const QString head = ExpectedTexts::summaryHead(count, dup, err);
    QVERIFY2(message.startsWith(head), qPrintable(message));
    static const QRegularExpression time(QStringLiteral("^[0-9.e+-]+\\(s\\)$"));
    const QString tail = message.mid(head.size());
    QVERIFY2(time.match(tail).hasMatch(), qPrintable(tail));
    QVERIFY(tail.chopped(3).toDouble() >= 0);
}

void run(ScanEngine &engine)
{
    engine.startTimer();
    engine.performRun();
}

// The plain walk, which draws every pair: for tests that follow its draws
// one by one. The fast path shows the same at every box and at the end
// (tst_fastpath), and here at the end of the worked run.
void runLiteral(ScanEngine &engine)
{
    engine.setPolicy(ScanPolicy::literal());
    run(engine);
}

CompareSettings exactMode()
{
    CompareSettings s;
    s.itti = 1;
    return s;
}

// Every read of a file held until the test lets it go, as a file on a
// stalled network share or a decoder stuck in a hostile file would hold it.
struct HeldRead
{
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false;
    bool released = false;
    bool closed = false;

    void holdOn(FaultyFileSystem &fs, const QByteArray &path)
    {
        fs.rule(FaultyFileSystem::Call::Read, path).before([this](const QByteArray &) {
            std::unique_lock<std::mutex> lock(mutex);
            blocked = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        });
        fs.rule(FaultyFileSystem::Call::Close, path).after([this] {
            std::lock_guard<std::mutex> lock(mutex);
            closed = closed || blocked;
            changed.notify_all();
        });
    }
    bool isBlocked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocked && !released;
    }
    // Lets the reads go on, and waits until the file they were held in is closed.
    void release()
    {
        std::unique_lock<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
        changed.wait(lock, [this] { return closed; });
    }
};

} // namespace

class TestScanRun : public QObject
{
    Q_OBJECT
private slots:
    void workedRun();
    void readingLeavesAccessTimesAlone_data();
    void readingLeavesAccessTimesAlone();
    void workedRunExactMode();
    void smallerOuterFileMovesThenInnerMatches();
    void folderNotFound_data();
    void folderNotFound();
    void trailingSeparator_data();
    void trailingSeparator();
    void trimmedTextIsWrittenBack();
    void emptyFolderStillGetsHoldingFolder();
    void holdingFolderKeepsWhatItHolds();
    void holdingFolderNameTakenByFile();
    void nonUtf8NameIsMoved();
    void unreadableFileIsReportedNotJudged();
    void stopDuringSlot2DrawStillJudgesThatPair();
    void stopDuringSlot1DrawNoticedAfterFirstPair();
    void secondRunCountsOnlyItself();
    void recordHoldsEveryMoveAndFailure_data();
    void recordHoldsEveryMoveAndFailure();
    void stopEndsRunWhileWorkerIsBlocked();
    void folderRetargetedAfterListingIsNotFollowed_data();
    void folderRetargetedAfterListingIsNotFollowed();
    void countsPastSixteenBits();
    void bigFolderListingYieldsAndHearsStop();
};

void TestScanRun::workedRun()
{
    Folder f;
    const QByteArray a = encode(pattern(1), "jpeg");
    f.add("a.jpg", padTo(a, 30000));
    f.add("notes.txt", "not a picture");
    f.add("b.JPG", padTo(a, 45000));
    f.add("c.gif", padTo(encode(pattern(2), "gif"), 12000));

    const QString pa = f.canvasOf("a.jpg");
    const QString pc = f.canvasOf("c.gif");
    QCOMPARE(f.canvasOf("b.JPG"), pa);

    // The fast path, on a copy of the folder: the same end on screen and on disk.
    Folder copy;
    copy.add("a.jpg", padTo(a, 30000));
    copy.add("notes.txt", "not a picture");
    copy.add("b.JPG", padTo(a, 45000));
    copy.add("c.gif", padTo(encode(pattern(2), "gif"), 12000));
    RecordingHost fastHost;
    fastHost.folder = QString::fromUtf8(copy.root);
    ScanEngine fast(fastHost, copy.fs);
    run(fast);
    QCOMPARE(fastHost.statesAtBoxes().last(), "c.gif | " + pc + " | c.gif | " + pc);
    QCOMPARE(namesIn(copy.holding()), QList<QByteArray>{"a.jpg"});
    QCOMPARE(fast.DupCount(), 1);

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    runLiteral(engine);

    QVERIFY(pa != pc);
    const QStringList expected = {
        "caption 1 a.jpg", "canvas 1 " + pa, "caption 2 b.JPG", "canvas 2 " + pa,
        "caption 2 c.gif", "canvas 2 " + pc, "caption 1 b.JPG", "canvas 1 " + pa,
        "caption 2 c.gif", "canvas 2 " + pc, "caption 1 c.gif", "canvas 1 " + pc,
    };
    QStringList visible = host.visibleTrace();
    QVERIFY(!visible.isEmpty());
    const QString summary = visible.takeLast();
    QCOMPARE(visible, expected);
    verifySummary(summary.mid(QStringLiteral("message ").size()), 3, 1, 0);
    // Every draw ends by handing the window its pending events.
    for (int i = 0; i < host.trace.size(); ++i)
        if (host.trace.at(i).startsWith("canvas "))
            QCOMPARE(host.trace.value(i + 1), QStringLiteral("yield"));

    QCOMPARE(namesIn(f.root), (QList<QByteArray>{"Tovix_Temp", "b.JPG", "c.gif", "notes.txt"}));
    QCOMPARE(namesIn(f.holding()), QList<QByteArray>{"a.jpg"});
    QCOMPARE(readFile(f.holding("a.jpg")), padTo(a, 30000));
    QCOMPARE(engine.DupCount(), 1);
    QCOMPARE(engine.ErrCount(), 0);
}

void TestScanRun::workedRunExactMode()
{
    Folder f;
    const QByteArray a = encode(pattern(1), "jpeg");
    f.add("a.jpg", padTo(a, 30000));
    f.add("b.JPG", padTo(a, 45000));
    f.add("c.gif", padTo(encode(pattern(2), "gif"), 12000));

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    host.settings = exactMode();
    ScanEngine engine(host, f.fs);
    runLiteral(engine);

    QStringList visible = host.visibleTrace();
    const QString summary = visible.takeLast();
    // Different lengths: nothing is drawn into slot 2.
    QCOMPARE(visible, (QStringList{"caption 1 a.jpg", "canvas 1 " + f.canvasOf("a.jpg"),
                                   "caption 1 b.JPG", "canvas 1 " + f.canvasOf("b.JPG"),
                                   "caption 1 c.gif", "canvas 1 " + f.canvasOf("c.gif")}));
    verifySummary(summary.mid(8), 3, 0, 0);
    QCOMPARE(namesIn(f.holding()), QList<QByteArray>{});

    // Equal lengths in exact mode: the later file moves.
    Folder g;
    g.add("x.jpg", padTo(a, 5000));
    g.add("y.bmp", padTo(encode(pattern(1), "bmp"), 0));
    g.add("z.jpg", padTo(a, 5000));
    RecordingHost host2;
    host2.folder = QString::fromUtf8(g.root);
    host2.settings = exactMode();
    ScanEngine engine2(host2, g.fs);
    run(engine2);
    QCOMPARE(namesIn(g.holding()), QList<QByteArray>{"z.jpg"});
    QCOMPARE(engine2.DupCount(), 1);
}

void TestScanRun::smallerOuterFileMovesThenInnerMatches()
{
    Folder f;
    const QByteArray picture = encode(pattern(3), "jpeg");
    f.add("1.jpg", padTo(picture, 10000));
    f.add("2.jpg", padTo(picture, 20000));
    f.add("3.jpg", padTo(picture, 15000));
    const QString shown = f.canvasOf("2.jpg");

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    runLiteral(engine);

    QCOMPARE(namesIn(f.holding()), (QList<QByteArray>{"1.jpg", "3.jpg"}));
    QCOMPARE(namesIn(f.root), (QList<QByteArray>{"2.jpg", "Tovix_Temp"}));
    QCOMPARE(engine.DupCount(), 2);
    // The inner loop went on against the moved file's picture: 3.jpg was drawn
    // into slot 2 while slot 1 still showed 1.jpg.
    const QStringList visible = host.visibleTrace();
    QCOMPARE(visible.mid(0, 6),
             (QStringList{"caption 1 1.jpg", "canvas 1 " + shown, "caption 2 2.jpg",
                          "canvas 2 " + shown, "caption 2 3.jpg", "canvas 2 " + shown}));
    QCOMPARE(visible.at(6), QStringLiteral("caption 1 2.jpg"));
}

void TestScanRun::folderNotFound_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty text") << QString();
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("a plain file") << QStringLiteral("file.jpg");
    QTest::newRow("missing, trailing slash") << QStringLiteral("missing/");
}

void TestScanRun::folderNotFound()
{
    QFETCH(QString, name);
    Folder f;
    f.add("file.jpg", encode(pattern(1), "jpeg"));
    RecordingHost host;
    host.folder = name.isEmpty() ? QString() : QFile::decodeName(f.path(name.toUtf8()));
    const QString typed = host.folder;
    ScanEngine engine(host, f.fs);
    run(engine);
    QCOMPARE(host.trace, QStringList{QStringLiteral("message フォルダが見つかりません")});
    QCOMPARE(host.folder, typed);
    QVERIFY(!exists(f.holding()));
}

void TestScanRun::trailingSeparator_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("trimmed");
    QTest::newRow("one slash") << QByteArray("/photos/") << QByteArray("/photos");
    QTest::newRow("two slashes lose one") << QByteArray("/photos//") << QByteArray("/photos/");
    QTest::newRow("none") << QByteArray("/photos") << QByteArray("/photos");
    QTest::newRow("root keeps its slash") << QByteArray("/") << QByteArray("/");
}

void TestScanRun::trailingSeparator()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, trimmed);
    QCOMPARE(trimTrailingSeparator(typed), trimmed);
}

void TestScanRun::trimmedTextIsWrittenBack()
{
    Folder f;
    RecordingHost host;
    host.folder = QString::fromUtf8(f.root) + "/";
    ScanEngine engine(host, f.fs);
    run(engine);
    QCOMPARE(host.trace.first(), "folder " + QString::fromUtf8(f.root));
    QCOMPARE(host.folder, QString::fromUtf8(f.root));
}

void TestScanRun::emptyFolderStillGetsHoldingFolder()
{
    Folder f;
    f.add("readme.txt", "text");
    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    run(engine);
    QCOMPARE(host.messages.size(), 1);
    verifySummary(host.messages.first(), 0, 0, 0);
    QCOMPARE(host.yields, 0);
    struct stat st;
    QVERIFY(::lstat(f.holding().constData(), &st) == 0 && S_ISDIR(st.st_mode));
}

// A holding folder from an earlier run is reused; what it holds is neither
// scanned nor replaced, even when a new move wants the same name.
void TestScanRun::holdingFolderKeepsWhatItHolds()
{
    Folder f;
    const QByteArray picture = encode(pattern(4), "jpeg");
    const QByteArray earlier = encode(pattern(5), "jpeg");
    QVERIFY(::mkdir(f.holding().constData(), 0755) == 0);
    QVERIFY(writeFile(f.holding("b.jpg"), earlier));
    QVERIFY(writeFile(f.holding("b (2).jpg"), earlier + "x"));
    QVERIFY(writeFile(f.holding("other.jpg"), picture));
    f.add("a.jpg", picture);
    f.add("b.jpg", picture);

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    run(engine);

    verifySummary(host.messages.last(), 2, 1, 0);
    QCOMPARE(namesIn(f.holding()),
             (QList<QByteArray>{"b (2).jpg", "b (3).jpg", "b.jpg", "other.jpg"}));
    QCOMPARE(readFile(f.holding("b.jpg")), earlier);
    QCOMPARE(readFile(f.holding("b (2).jpg")), earlier + "x");
    QCOMPARE(readFile(f.holding("b (3).jpg")), picture);
    QCOMPARE(namesIn(f.root), (QList<QByteArray>{"Tovix_Temp", "a.jpg"}));
}

void TestScanRun::holdingFolderNameTakenByFile()
{
    Folder f;
    const QByteArray picture = encode(pattern(4), "jpeg");
    QVERIFY(writeFile(f.holding(), "a plain file"));
    f.add("a.jpg", picture);
    f.add("b.jpg", picture);

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    run(engine);

    QCOMPARE(host.errors.size(), 1);
    QVERIFY(
        host.errors.first().startsWith(QFile::decodeName(f.holding()) + "を作成できません。\r\n"));
    verifySummary(host.messages.last(), 2, 0, 1);
    QCOMPARE(engine.record().failures.size(), size_t(1));
    QCOMPARE(engine.record().failures.front().kind, RunRecord::Failure::HoldingFolder);
    QCOMPARE(engine.record().failures.front().number, ENOTDIR);
    QCOMPARE(namesIn(f.root), (QList<QByteArray>{"Tovix_Temp", "a.jpg", "b.jpg"}));
    QCOMPARE(readFile(f.holding()), QByteArray("a plain file"));
}

void TestScanRun::nonUtf8NameIsMoved()
{
    Folder f;
    const QByteArray sjis("\x8e\xca\x90\x5e.jpg"); // Shift-JIS, not valid UTF-8
    QVERIFY(!QString::fromUtf8(sjis).toUtf8().startsWith(sjis));
    const QByteArray picture = encode(pattern(6), "jpeg");
    f.add("a.jpg", picture);
    f.add(sjis, picture);

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    run(engine);

    QCOMPARE(engine.ErrCount(), 0);
    QCOMPARE(engine.DupCount(), 1);
    QCOMPARE(namesIn(f.holding()), QList<QByteArray>{sjis});
    QCOMPARE(readFile(f.holding(sjis)), picture);
    QCOMPARE(host.trace.filter("caption 2 ").size(), 1);
}

// A file that cannot be opened is reported and counted, and never judged on
// the picture the slot held before.
void TestScanRun::unreadableFileIsReportedNotJudged()
{
    FaultyFileSystem fs;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray picture = encode(pattern(7), "jpeg");
    QVERIFY(writeFile(joinPath(root, "a.jpg"), padTo(picture, 4000)));
    QVERIFY(writeFile(joinPath(root, "d.jpg"), padTo(picture, 5000)));
    QVERIFY(writeFile(joinPath(root, "b.jpg"), encode(pattern(8), "jpeg")));
    fs.order = {"a.jpg", "d.jpg", "b.jpg"};
    fs.rule(Call::OpenAt, joinPath(root, "b.jpg")).fails(EACCES); // as its permissions would

    RecordingHost host;
    host.folder = QString::fromUtf8(root);
    ScanEngine engine(host, fs);
    run(engine);

    const QString path = QFile::decodeName(joinPath(root, "b.jpg"));
    QCOMPARE(host.errors, QStringList{path + "にて未対応のエラーが発生しました。\r\n"
                                             "このファイルを無視して処理を続行します。Error №75"});
    QCOMPARE(engine.ErrCount(), 1);
    QCOMPARE(engine.DupCount(), 1);
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{"a.jpg"});
    QVERIFY(exists(joinPath(root, "b.jpg")));
    verifySummary(host.messages.last(), 3, 1, 1);
}

void TestScanRun::stopDuringSlot2DrawStillJudgesThatPair()
{
    Folder f;
    const QByteArray picture = encode(pattern(9), "jpeg");
    f.add("a.jpg", picture);
    f.add("b.jpg", picture);
    f.add("c.jpg", picture);

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    host.onYield = [](RecordingHost &h) {
        if (h.trace.filter("caption 2 b.jpg").size() == 1)
            h.stop = true;
    };
    ScanEngine engine(host, f.fs);
    runLiteral(engine);

    QCOMPARE(host.trace.filter(QRegularExpression("^caption")),
             (QStringList{"caption 1 a.jpg", "caption 2 b.jpg"}));
    QCOMPARE(namesIn(f.holding()), QList<QByteArray>{"b.jpg"});
    QCOMPARE(host.messages.size(), 1);
    verifySummary(host.messages.first(), 3, 1, 0);
}

// A stop asked for while slot 1 was drawn is seen after the first pair that
// is not skipped, or after the position when every pair was skipped.
void TestScanRun::stopDuringSlot1DrawNoticedAfterFirstPair()
{
    Folder f;
    f.add("a.jpg", padTo(encode(pattern(10), "jpeg"), 3000));
    f.add("b.jpg", padTo(encode(pattern(11), "jpeg"), 4000));
    f.add("c.jpg", padTo(encode(pattern(12), "jpeg"), 5000));

    for (int itti : {0, 1}) {
        RecordingHost host;
        host.folder = QString::fromUtf8(f.root);
        host.settings.itti = itti;
        host.onYield = [](RecordingHost &h) { h.stop = true; };
        ScanEngine engine(host, f.fs);
        runLiteral(engine);
        // Drawn pair: one slot-2 draw. Exact mode, unequal lengths: no slot-2 draw at all.
        QCOMPARE(host.trace.filter("caption 2 ").size(), itti == 1 ? 0 : 1);
        QCOMPARE(host.trace.filter("caption 1 ").size(), 1);
        verifySummary(host.messages.last(), 3, 0, 0);
    }
}

void TestScanRun::secondRunCountsOnlyItself()
{
    Folder f;
    const QByteArray picture = encode(pattern(13), "jpeg");
    f.add("a.jpg", picture);
    f.add("b.jpg", picture);
    f.add("bad.jpg", "not a picture");

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, f.fs);
    run(engine);
    verifySummary(host.messages.last(), 3, 1, 1);
    run(engine);
    verifySummary(host.messages.last(), 2, 0, 1);
}

void TestScanRun::recordHoldsEveryMoveAndFailure_data()
{
    QTest::addColumn<ScanPolicy>("policy");
    QTest::newRow("literal") << ScanPolicy::literal();
    QTest::newRow("fast") << ScanPolicy();
    ScanPolicy dry;
    dry.dryRun = true;
    QTest::newRow("dry run") << dry;
}

// The three copies of one picture with the smallest first (it moves, then the
// third moves as a copy of it, now in the holding folder), a broken file, and
// a pair whose move is refused.
void TestScanRun::recordHoldsEveryMoveAndFailure()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    FaultyFileSystem fs;
    fs.rule(Call::RenameNoReplace, joinPath(root, "y.jpg")).fails(EACCES);
    const QByteArray picture = encode(pattern(15), "jpeg");
    const QByteArray other = encode(pattern(16), "jpeg");
    const QList<std::pair<QByteArray, QByteArray>> files = {{"1.jpg", padTo(picture, 10000)},
                                                            {"2.jpg", padTo(picture, 20000)},
                                                            {"3.jpg", padTo(picture, 15000)},
                                                            {"bad.jpg", "not a picture"},
                                                            {"x.jpg", other},
                                                            {"y.jpg", other}};
    for (const auto &file : files) {
        QVERIFY(writeFile(joinPath(root, file.first), file.second));
        fs.order << file.first;
    }
    RecordingHost host;
    host.folder = dir.path();
    host.settings = CompareSettings{25, 5, 90, 0};
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    run(engine);

    const RunRecord &r = engine.record();
    QCOMPARE(r.folder, root);
    QVERIFY(r.folderFound);
    QCOMPARE(r.fileCount, 6);
    QCOMPARE(r.dryRun, policy.dryRun);
    QCOMPARE(r.settings.threshold, 90);
    QCOMPARE(r.effective.step, 5);
    QVERIFY(!r.stopped);
    QVERIFY(r.started >= before.addSecs(-1) && r.finished >= r.started);

    QStringList moves;
    for (const RunRecord::Move &m : r.moves) {
        moves << QStringLiteral("%1 -> %2 same as %3%4 (%5, %6)")
                     .arg(QString::fromUtf8(m.name), QString::fromUtf8(m.holdingName),
                          m.sameAsInHolding ? "Tovix_Temp/" : "", QString::fromUtf8(m.sameAs))
                     .arg(m.length)
                     .arg(m.sameAsLength);
        QVERIFY(m.time >= r.started && m.time <= r.finished);
    }
    QStringList expected = {"1.jpg -> 1.jpg same as 2.jpg (10000, 20000)",
                            "3.jpg -> 3.jpg same as Tovix_Temp/1.jpg (15000, 10000)"};
    if (policy.dryRun)
        expected << QStringLiteral("y.jpg -> y.jpg same as x.jpg (%1, %1)").arg(other.size());
    QCOMPARE(moves, expected);

    QStringList failures;
    for (const RunRecord::Failure &f : r.failures)
        failures << QStringLiteral("%1 %2 %3 %4")
                        .arg(int(f.kind))
                        .arg(QString::fromUtf8(f.name))
                        .arg(f.number)
                        .arg(int(f.stage));
    expected = QStringList{QStringLiteral("%1 bad.jpg 481 0").arg(int(RunRecord::Failure::Load))};
    if (!policy.dryRun)
        expected << QStringLiteral("%1 y.jpg %2 %3")
                        .arg(int(RunRecord::Failure::Move))
                        .arg(EACCES)
                        .arg(int(MoveStage::Move));
    QCOMPARE(failures, expected);
    QCOMPARE(qint64(r.moves.size()), engine.DupCount());
    QCOMPARE(qint64(r.failures.size()), engine.ErrCount());

    // The next run starts a record of its own.
    host.folder = dir.path() + "/missing";
    run(engine);
    QVERIFY(!engine.record().folderFound);
    QVERIFY(engine.record().moves.empty() && engine.record().failures.empty());
}

// A worker stuck reading one file holds neither the run nor its end: the
// stop is honoured, the summary shown and the run returns while the worker
// still waits.
void TestScanRun::stopEndsRunWhileWorkerIsBlocked()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    FaultyFileSystem fs;
    HeldRead held;
    held.holdOn(fs, joinPath(root, "slow.jpg"));
    const QByteArray picture = encode(pattern(17), "jpeg");
    for (const QByteArray name : {"a.jpg", "b.jpg", "slow.jpg", "c.jpg"}) {
        QVERIFY(writeFile(joinPath(root, name), picture));
        fs.order << name;
    }
    RecordingHost host;
    host.folder = dir.path();
    host.onYield = [&](RecordingHost &h) {
        if (held.isBlocked())
            h.stop = true;
    };
    {
        ScanEngine engine(host, fs);
        ScanPolicy policy;
        policy.decodeThreads = 2;
        engine.setPolicy(policy);
        run(engine);

        QVERIFY(held.isBlocked());
        QVERIFY(host.stop);
        QCOMPARE(host.messages.size(), 1);
        verifySummary(host.messages.first(), 4, 0, 0);
        QVERIFY(engine.record().stopped);
        // Nothing moved: no verdict of the first row was known.
        QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{});
        // The program's exit waits for that worker, within its limit.
        QVERIFY(!ScanEngine::waitForWorkersToLeave(50));
        held.release();
        QVERIFY(ScanEngine::waitForWorkersToLeave(10000));
    }
    QCOMPARE(namesIn(root).size(), 5);
}

// The plain walk and the fast one, with its workers and without.
static void addEveryWalk()
{
    QTest::addColumn<ScanPolicy>("policy");
    QTest::newRow("literal") << ScanPolicy::literal();
    QTest::newRow("fast") << ScanPolicy();
    QTest::newRow("fast, no workers") << ScanPolicy{true, 0};
}

void TestScanRun::readingLeavesAccessTimesAlone_data()
{
    addEveryWalk();
}

// A scan reads every file, several times in literal mode, and changes none
// of them: not even the access time, which the file system would otherwise
// set (here, with relatime, because it is older than the modification time).
void TestScanRun::readingLeavesAccessTimesAlone()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray same = encode(pattern(3), "jpeg");
    QVERIFY(writeFile(joinPath(root, "a.jpg"), same + QByteArray(64, '\0')));
    QVERIFY(writeFile(joinPath(root, "b.jpg"), same));
    QVERIFY(writeFile(joinPath(root, "c.jpg"), encode(pattern(4), "jpeg")));
    const struct timespec old[2] = {{978307200, 0}, {0, UTIME_OMIT}}; // 2001-01-01
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        QCOMPARE(::utimensat(AT_FDCWD, joinPath(root, name).constData(), old, 0), 0);

    RecordingHost host;
    host.folder = dir.path();
    OrderedFileSystem fs;
    fs.order = {"a.jpg", "b.jpg", "c.jpg"};
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    run(engine);

    QCOMPARE(engine.DupCount(), qint64(1));
    for (const QByteArray &path :
         {joinPath(root, "a.jpg"), joinPath(root, "Tovix_Temp/b.jpg"), joinPath(root, "c.jpg")}) {
        struct stat st;
        QCOMPARE(::stat(path.constData(), &st), 0);
        QCOMPARE(qint64(st.st_atim.tv_sec), qint64(old[0].tv_sec));
    }
}

void TestScanRun::folderRetargetedAfterListingIsNotFollowed_data()
{
    addEveryWalk();
}

// The folder is typed as a symbolic link, which is pointed at another folder
// right after the listing. The run reads, checks and moves only in the folder
// it listed: its two different pictures stay; the other folder's two copies
// of one picture are neither read nor moved.
void TestScanRun::folderRetargetedAfterListingIsNotFollowed()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray listed = joinPath(root, "listed");
    const QByteArray other = joinPath(root, "other");
    QVERIFY(::mkdir(listed.constData(), 0755) == 0 && ::mkdir(other.constData(), 0755) == 0);
    QVERIFY(writeFile(joinPath(listed, "a.jpg"), encode(pattern(18), "jpeg")));
    QVERIFY(writeFile(joinPath(listed, "b.jpg"), encode(pattern(19), "jpeg")));
    const QByteArray copy = encode(pattern(20), "jpeg");
    QVERIFY(writeFile(joinPath(other, "a.jpg"), copy));
    QVERIFY(writeFile(joinPath(other, "b.jpg"), copy));
    const QByteArray link = joinPath(root, "link");
    QVERIFY(::symlink(listed.constData(), link.constData()) == 0);

    // The link points at the other folder as soon as the run has listed its
    // folder, as another program retargeting it would; from then on every
    // call that names a file by its path is noted.
    FaultyFileSystem fs;
    fs.order = {"a.jpg", "b.jpg"};
    std::atomic<bool> swapped{false};
    fs.rule(Call::ReadDirectory).once().after([&] {
        const QByteArray fresh = link + ".new";
        ::symlink(other.constData(), fresh.constData());
        ::rename(fresh.constData(), link.constData());
        swapped = true;
    });
    std::mutex noted;
    QList<QByteArray> byPathAfterSwap;
    for (const Call call : {Call::OpenAt, Call::StatAt})
        fs.rule(call).byPathOnly().before([&](const QByteArray &path) {
            std::lock_guard<std::mutex> lock(noted);
            if (swapped)
                byPathAfterSwap << path;
        });
    RecordingHost host;
    host.folder = QFile::decodeName(link);
    {
        ScanEngine engine(host, fs);
        engine.setPolicy(policy);
        run(engine);
        QVERIFY(swapped);
        QCOMPARE(engine.DupCount(), 0);
        QCOMPARE(engine.ErrCount(), 0);
        QVERIFY(engine.record().moves.empty());
    }
    QCOMPARE(byPathAfterSwap, QList<QByteArray>{});
    QCOMPARE(namesIn(listed), (QList<QByteArray>{"Tovix_Temp", "a.jpg", "b.jpg"}));
    QCOMPARE(namesIn(other), (QList<QByteArray>{"a.jpg", "b.jpg"}));
    // What the slots show at the end came from the listed folder.
    QCOMPARE(host.statesAtBoxes().last(),
             QStringLiteral("b.jpg | %1 | b.jpg | %1")
                 .arg(imageFingerprint(stretchToCanvas(
                     PictureDecoder().decode(joinPath(listed, "b.jpg")).image, 111))));
}

// Counts and positions are not 16-bit: 40,000 copies of one picture.
void TestScanRun::countsPastSixteenBits()
{
    Folder f;
    const QByteArray picture = encode(pattern(14, QSize(4, 4)), "bmp");
    for (int i = 0; i < 40000; ++i)
        QVERIFY(writeFile(f.path(QByteArray::number(i) + ".bmp"), picture));

    RecordingHost host;
    host.folder = QString::fromUtf8(f.root);
    ScanEngine engine(host, FileSystem::real());
    run(engine);
    verifySummary(host.messages.last(), 40000, 39999, 0);
    QCOMPARE(namesIn(f.root).size(), 2);
}

// Listing and setting up 100,000 files takes the best part of a second: the
// window hears its events meanwhile, and a Stop clicked then ends the run
// at once, with every file still there.
void TestScanRun::bigFolderListingYieldsAndHearsStop()
{
    struct YieldsAtStart : ScanObserver
    {
        RecordingHost *host = nullptr;
        int yieldsBeforeStart = -1;
        void runStarted(const RunStart &) override { yieldsBeforeStart = host->yields; }
    };
    Folder f;
    const QByteArray picture = encode(pattern(15, QSize(4, 4)), "bmp");
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        QVERIFY(writeFile(f.path(QByteArray::number(i) + ".bmp"), picture));

    for (const bool literal : {false, true}) {
        const QByteArray root = f.root + (literal ? "/literal" : "/fast");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        for (int i = 0; i < count; ++i) {
            const QByteArray name = QByteArray::number(i) + ".bmp";
            QCOMPARE(::link(f.path(name).constData(), (root + "/" + name).constData()), 0);
        }
        RecordingHost host;
        host.folder = QString::fromUtf8(root);
        host.onYield = [](RecordingHost &h) { h.stop = true; };
        YieldsAtStart started;
        started.host = &host;
        ScanEngine engine(host, FileSystem::real());
        engine.addObserver(&started);
        if (literal)
            runLiteral(engine);
        else
            run(engine);
        QVERIFY2(started.yieldsBeforeStart > 0, literal ? "literal" : "fast");
        QCOMPARE(host.messages.size(), 1);
        const QString moved = ExpectedTexts::summaryHead(count, 1, 0);
        const QString none = ExpectedTexts::summaryHead(count, 0, 0);
        const QString &summary = host.messages.last();
        // The plain walk judges its first pair before it looks at Stop.
        QVERIFY2(summary.startsWith(moved) || (!literal && summary.startsWith(none)),
                 qPrintable(summary));
        const int inHolding = int(namesIn(root + "/Tovix_Temp").size());
        QCOMPARE(inHolding, summary.startsWith(moved) ? 1 : 0);
        QCOMPARE(int(namesIn(root).size()) - 1 + inHolding, count);
    }
}

QTEST_GUILESS_MAIN(TestScanRun)
#include "tst_scanrun.moc"
