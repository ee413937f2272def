// SPDX-License-Identifier: GPL-3.0-or-later
// The fast path against the literal one: whatever the run's policy, the user
// sees the same boxes with the same slots behind them, the same end state and
// the same folders, and an observer is told the same things in the same order.

#include "scan/files/folderlisting.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"
#include "scan/run/verdictpool.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/randomfolder.h"
#include "tests/support/recordinghost.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace tovix;

using namespace Fixtures;

namespace {

// A folder with duplicates in every format, look-alikes, broken files and a
// name already taken in the holding folder.
void fillMixedFolder(const QByteArray &root)
{
    const QImage one = pattern(21, QSize(300, 200));
    const QImage two = pattern(22, QSize(120, 90));
    writeFile(joinPath(root, "one.jpg"), encode(one, "jpeg", 90));
    writeFile(joinPath(root, "one-small.jpg"), encode(one.scaled(150, 100), "jpeg", 70));
    writeFile(joinPath(root, "one.bmp"), encode(one, "bmp"));
    writeFile(joinPath(root, "one.gif"), encodeGif(one));
    writeFile(joinPath(root, "two.bmp"), encode(two, "bmp"));
    writeFile(joinPath(root, "two-copy.bmp"), encode(two, "bmp"));
    writeFile(joinPath(root, "three.jpg"), encode(pattern(23, QSize(640, 480)), "jpeg"));
    writeFile(joinPath(root, "broken.jpg"), "not a picture at all");
    writeFile(joinPath(root, "empty.gif"), "");
    ::mkdir(joinPath(root, "Tovix_Temp").constData(), 0755);
    writeFile(joinPath(root, "Tovix_Temp/two.bmp"), "from an earlier run");
}

// Everything an observer is told, one line per call.
class EventLog : public ScanObserver
{
public:
    QStringList lines;
    std::function<void(const QString &)> onEvent;

    void runStarted(const RunStart &s) override
    {
        lines << QStringLiteral("start %1 dry %2").arg(s.fileCount).arg(s.dryRun);
    }
    void moveStarting(const MovePlan &p) override
    {
        log(QStringLiteral("move %1 kept %2 held %3")
                .arg(QString::fromUtf8(p.name), QString::fromUtf8(p.keptName))
                .arg(p.keptInHolding));
    }
    void moveFinished(const MovePlan &p, const MoveOutcome &o) override
    {
        log(QStringLiteral("moved %1 as %2 %3")
                .arg(QString::fromUtf8(p.name), QString::fromUtf8(o.finalName))
                .arg(o.moved));
    }
    void loadFailed(const QByteArray &name, int number) override
    {
        log(QStringLiteral("failed %1 %2").arg(QString::fromUtf8(name)).arg(number));
    }
    void progress(qint64 done, qint64 total) override
    {
        log(QStringLiteral("progress %1/%2").arg(done).arg(total));
    }
    void runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped) override
    {
        lines << QStringLiteral("end %1 %2 %3 %4").arg(count).arg(moved).arg(errors).arg(stopped);
    }

private:
    void log(const QString &line)
    {
        lines << line;
        if (onEvent)
            onEvent(line);
    }
};

struct Outcome
{
    QStringList states;
    QStringList events;
    QStringList left;
    QStringList held;
    qint64 pairsJudged = 0;
    QString summary;
    int passes = 0;
};

struct Run
{
    ScanPolicy policy;
    CompareSettings settings;
    // The observer event (counted from 1, progress included) at which a stop
    // is asked for; 0 for none.
    int stopAtEvent = 0;
    // After this outer position's progress, the named file is saved again:
    // the same picture with bytes added after its end, so it is a changed
    // file whose every draw still shows the same; -1 for none.
    int changeAfterPosition = -1;
    QByteArray changedName;
};

Outcome runOn(const std::function<QList<QByteArray>(const QByteArray &)> &fill, const Run &run)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    OrderedFileSystem fs;
    fs.order = fill(root);
    RecordingHost host;
    host.folder = dir.path();
    host.settings = run.settings;
    EventLog log;
    int events = 0;
    int positions = 0;
    log.onEvent = [&](const QString &line) {
        if (++events == run.stopAtEvent)
            host.stop = true;
        if (line.startsWith("progress") && positions++ == run.changeAfterPosition &&
            exists(joinPath(root, run.changedName))) {
            // Saved as editors save, into a new file put in its place: a
            // worker decoding ahead reads the old file or the new, never one
            // cut short halfway through the writing.
            const QByteArray path = joinPath(root, run.changedName);
            QSaveFile file(QFile::decodeName(path));
            const QByteArray content = readFile(path) + "saved again";
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
                    file.commit());
        }
    };
    ScanEngine engine(host, fs);
    engine.setPolicy(run.policy);
    engine.addObserver(&log);
    engine.startTimer();
    engine.performRun();

    Outcome outcome;
    for (QString line : host.statesAtBoxes()) {
        // The elapsed time is the one thing allowed to differ.
        line.replace(QRegularExpression("\t[0-9.e+-]+\\(s\\)$"), "\t(time)(s)");
        outcome.states << line.replace(dir.path(), "<folder>");
    }
    outcome.summary = host.messages.isEmpty() ? QString() : host.messages.last();
    outcome.events = log.lines;
    outcome.left = contentsOf(root);
    outcome.held = contentsOf(joinPath(root, "Tovix_Temp"));
    outcome.pairsJudged = engine.stats().pairsJudged;
    outcome.passes = engine.passes();
    return outcome;
}

QList<QByteArray> mixedFolder(const QByteArray &root)
{
    fillMixedFolder(root);
    return {};
}

CompareSettings withItti(int itti)
{
    CompareSettings s;
    s.itti = itti;
    return s;
}

// A budget that holds the samples of about that many files at these
// settings (three quarters of a budget go to samples): beyond it, passes.
qint64 budgetForFiles(const CompareSettings &settings, int files)
{
    const int step = effectiveSettings(settings).step;
    return VerdictPool::bytesPerFile(PicSlots::kCanvasSide, step) * files * 4 / 3 + 1;
}

// The fast path with workers, with none (everything on the run's thread),
// with one inner file per block of verdicts, so that every row has many
// blocks and the blocks in flight wrap around their ring, and with budgets
// that force passes: one outer file per pass (the least a pass holds), and a
// few outer files with their lists cut short now and then; and with threads
// that only decode, racing one worker or the run's own thread for the decodes
// and the display's canvases, as the window's decoder does.
const ScanPolicy kFast;
const ScanPolicy kFastInline{true, 0};
const ScanPolicy kFastSmallBlocks{true, -1, false, nullptr, 1};
const ScanPolicy kPassPerFile{true, -1, false, nullptr, 0, 1};
const ScanPolicy kFewFilesPerPass{true, -1, false, nullptr, 0, -1};
const ScanPolicy kFewFilesPerPassInline{true, 0, false, nullptr, 0, -1};
const ScanPolicy kDecodersAndWorker{true, 1, false, nullptr, 0, 0, {}, 2};
const ScanPolicy kDecodersInline{true, 0, false, nullptr, 0, 0, {}, 2};

void compareWithLiteral(const std::function<QList<QByteArray>(const QByteArray &)> &fill, Run run)
{
    const ScanPolicy dry = run.policy;
    run.policy = ScanPolicy::literal();
    run.policy.dryRun = dry.dryRun;
    const Outcome literal = runOn(fill, run);
    for (const ScanPolicy &fast :
         {kFast, kFastInline, kFastSmallBlocks, kPassPerFile, kFewFilesPerPass,
          kFewFilesPerPassInline, kDecodersAndWorker, kDecodersInline}) {
        run.policy = fast;
        run.policy.dryRun = dry.dryRun;
        if (fast.verdictBlock == 1)
            run.policy.verdictBlock = 1 + int(run.stopAtEvent % 3); // 1, 2 or 3
        if (fast.memoryBudget < 0)
            run.policy.memoryBudget = budgetForFiles(run.settings, 4 + int(run.stopAtEvent % 3));
        const Outcome outcome = runOn(fill, run);
        // A budget for a few files makes passes of any folder larger than that.
        if (fast.memoryBudget != 0 && run.stopAtEvent == 0 &&
            literal.events.first().section(' ', 1, 1).toInt() > 6)
            QVERIFY(outcome.passes > 1);
        QCOMPARE(outcome.states, literal.states);
        QCOMPARE(outcome.events, literal.events);
        QCOMPARE(outcome.left, literal.left);
        QCOMPARE(outcome.held, literal.held);
        // A file drawn afresh before its move is judged once more in the fast path.
        if (run.changeAfterPosition < 0)
            QCOMPARE(outcome.pairsJudged, literal.pairsJudged);
    }
}

} // namespace

class TestFastPath : public QObject
{
    Q_OBJECT
private slots:
    void sameAsLiteralMode_data();
    void sameAsLiteralMode();
    void randomFoldersSameAsLiteralMode_data();
    void randomFoldersSameAsLiteralMode();
    void largeFolderSameWhateverTheBlocks_data();
    void largeFolderSameWhateverTheBlocks();
    void passesCutShortByLongLists();
    void fileChangedBeforeMoveIsJudgedAgain_data();
    void fileChangedBeforeMoveIsJudgedAgain();
    void waitForFirstPairShowsDecodes_data();
    void waitForFirstPairShowsDecodes();
};

void TestFastPath::sameAsLiteralMode_data()
{
    QTest::addColumn<CompareSettings>("settings");
    QTest::addColumn<int>("stopAtEvent");
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("defaults") << withItti(0) << 0 << false;
    QTest::newRow("exact match") << withItti(1) << 0 << false;
    QTest::newRow("strict") << CompareSettings{5, 3, 95, 0} << 0 << false;
    QTest::newRow("finest step") << CompareSettings{30, 1, 80, 0} << 0 << false;
    QTest::newRow("stopped at a failure") << withItti(0) << 2 << false;
    QTest::newRow("stopped after a move") << withItti(0) << 5 << false;
    QTest::newRow("dry run") << withItti(0) << 0 << true;
}

void TestFastPath::sameAsLiteralMode()
{
    QFETCH(CompareSettings, settings);
    QFETCH(int, stopAtEvent);
    QFETCH(bool, dryRun);
    Run run;
    run.settings = settings;
    run.stopAtEvent = stopAtEvent;
    run.policy.dryRun = dryRun;
    compareWithLiteral(mixedFolder, run);

    if (QTest::currentDataTag() == QByteArray("defaults")) {
        // The fixture is meant to exercise moves, collisions and failures.
        // The largest copy of "one" stays; every smaller copy, whatever its format, goes.
        run.policy = ScanPolicy::literal();
        const Outcome literal = runOn(mixedFolder, run);
        QStringList held;
        for (const QString &line : literal.held)
            held << line.section(' ', 0, -2);
        QCOMPARE(held,
                 (QStringList{"one-small.jpg", "one.gif", "one.jpg", "two (2).bmp", "two.bmp"}));
        QVERIFY(literal.summary.contains("重複ファイル数\t4\r\nエラー数\t\t2"));
        QVERIFY(literal.states.size() == 4); // two failures, the summary, the end
    }
}

void TestFastPath::randomFoldersSameAsLiteralMode_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 40; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

// Random folders, settings, stops and a file saved over mid-run.
void TestFastPath::randomFoldersSameAsLiteralMode()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed * 2654435761u);
    RandomFolder folder;
    auto fill = [&](const QByteArray &root) {
        folder.write(root, seed);
        return folder.order;
    };
    Run run;
    run.settings = randomSettings(random);
    if (random.bounded(3) == 0)
        run.stopAtEvent = 1 + int(random.bounded(20));
    if (random.bounded(3) == 0) {
        // A file saved again between two outer positions: drawn afresh and
        // judged again before a move, and moved by its new length.
        QTemporaryDir probe;
        folder.write(QFile::encodeName(probe.path()), seed);
        run.changeAfterPosition = int(random.bounded(quint32(folder.order.size())));
        run.changedName = folder.order.value(int(random.bounded(quint32(folder.order.size()))));
    }
    run.policy.dryRun = random.bounded(6) == 0;
    compareWithLiteral(fill, run);
}

// Too many files for the plain walk to judge in a test, so the fast path is
// held against itself: blocks of verdicts of very different sizes, and no
// workers at all, must make the same moves and failures and end on the
// same screen. Rows of many blocks, bands of rows and a ring that wraps
// many times are all reached here. In exact-match mode the pictures' two
// sizes make two lengths, each a group of 600 files scattered over the
// listing, judged a group's rows at a time (more files than a block at first,
// fewer near the group's end) unless the blocks are asked for.
void TestFastPath::largeFolderSameWhateverTheBlocks_data()
{
    QTest::addColumn<CompareSettings>("settings");
    QTest::addColumn<int>("sizes");
    QTest::addColumn<bool>("allCopies");
    QTest::newRow("defaults") << CompareSettings{} << 5 << false;
    QTest::newRow("exact match") << withItti(1) << 2 << false;
    // Every pair of a length the same: a pair left out anywhere in a first
    // row's blocks changes the moves.
    QTest::newRow("exact match, one picture a size") << withItti(1) << 2 << true;
}

void TestFastPath::largeFolderSameWhateverTheBlocks()
{
    QFETCH(CompareSettings, settings);
    QFETCH(int, sizes);
    QFETCH(bool, allCopies);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QRandomGenerator random(7);
    QList<QByteArray> order;
    for (int i = 0; i < 1200; ++i) {
        const QByteArray name = QByteArray::number(i) + ".bmp";
        const int picture = allCopies    ? i % sizes
                            : i % 5 == 4 ? int(random.bounded(quint32(i)))
                                         : i;
        writeFile(joinPath(root, name),
                  i % 97 == 0
                      ? QByteArray("broken")
                      : encode(pattern(9000 + picture, QSize(12 + picture % sizes, 9)), "bmp"));
        order << name;
    }
    std::shuffle(order.begin(), order.end(), random);
    const QByteArray pristine = joinPath(root, "pristine");
    ::mkdir(pristine.constData(), 0755);
    for (const QByteArray &name : order)
        ::link(joinPath(root, name).constData(), joinPath(pristine, name).constData());

    struct Way
    {
        int block;
        int threads;
        int filesPerPass; // 0 for no bound
    };
    QStringList first;
    int copy = 0;
    for (const Way way : {Way{0, -1, 0}, Way{1, -1, 0}, Way{5, -1, 0}, Way{64, -1, 0}, Way{0, 0, 0},
                          Way{0, -1, 100}, Way{0, 0, 300}, Way{3, -1, 20}}) {
        const QByteArray folder = joinPath(root, "run" + QByteArray::number(copy++));
        ::mkdir(folder.constData(), 0755);
        for (const QByteArray &name : order)
            ::link(joinPath(pristine, name).constData(), joinPath(folder, name).constData());
        OrderedFileSystem fs;
        fs.order = order;
        RecordingHost host;
        host.folder = QFile::decodeName(folder);
        host.settings = settings;
        ScanEngine engine(host, fs);
        ScanPolicy policy;
        policy.verdictBlock = way.block;
        policy.decodeThreads = way.threads;
        if (way.filesPerPass > 0)
            policy.memoryBudget = budgetForFiles(settings, way.filesPerPass);
        engine.setPolicy(policy);
        engine.startTimer();
        engine.performRun();
        QStringList outcome;
        for (const RunRecord::Move &m : engine.record().moves)
            outcome << "move " + m.name + " same as " + m.sameAs;
        for (const RunRecord::Failure &f : engine.record().failures)
            outcome << "failure " + f.name + ' ' + QByteArray::number(f.number);
        QString end = host.statesAtBoxes().last();
        outcome << end.replace(QFile::decodeName(folder), "<folder>");
        outcome << QString::number(engine.stats().pairsJudged);
        QCOMPARE(engine.passes() > 1, way.filesPerPass > 0);
        if (first.isEmpty()) {
            first = outcome;
            QVERIFY(engine.record().moves.size() > 150);
            QCOMPARE(engine.record().failures.size(), size_t(13));
        } else {
            QCOMPARE(outcome, first);
        }
    }
}

// Every file the same picture: each row's list of files judged the same is
// as long as the rest of the folder, longer than a small budget allows for
// all the rows of a pass, so passes end early and the next takes their rows.
void TestFastPath::passesCutShortByLongLists()
{
    auto fill = [](const QByteArray &root) {
        const QImage picture = pattern(77, QSize(60, 40));
        QList<QByteArray> order;
        for (int i = 0; i < 400; ++i) {
            const QByteArray name = QByteArray::number(i) + ".jpg";
            writeFile(joinPath(root, name), encode(picture, "jpeg", 50 + i % 40));
            order << name;
        }
        return order;
    };
    Run run;
    run.settings = CompareSettings{40, 6, 50, 0};
    compareWithLiteral(fill, run);
    // And stopped halfway through the first row.
    run.stopAtEvent = 200;
    compareWithLiteral(fill, run);
}

void TestFastPath::fileChangedBeforeMoveIsJudgedAgain_data()
{
    QTest::addColumn<ScanPolicy>("policy");
    QTest::newRow("literal") << ScanPolicy::literal();
    QTest::newRow("fast") << ScanPolicy();
    QTest::newRow("fast, no workers") << ScanPolicy{true, 0};
    QTest::newRow("fast, a pass per file") << ScanPolicy{true, -1, false, nullptr, 0, 1};
}

// The inner file is rewritten with another picture right after it was read
// and before the pair's move: the move must not rest on the old picture.
void TestFastPath::fileChangedBeforeMoveIsJudgedAgain()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray picture = encode(pattern(31), "bmp");
    const QByteArray other = encode(pattern(32), "bmp");
    writeFile(joinPath(root, "a.bmp"), picture);
    writeFile(joinPath(root, "b.bmp"), picture);
    // Saved over once it has been read for the first time.
    FaultyFileSystem fs;
    fs.order = {"a.bmp", "b.bmp"};
    std::atomic<bool> rewritten{false};
    fs.rule(FaultyFileSystem::Call::Close, joinPath(root, "b.bmp")).once().after([&] {
        writeFile(joinPath(root, "b.bmp"), other + "changed");
        rewritten = true;
    });
    RecordingHost host;
    host.folder = dir.path();
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    engine.startTimer();
    engine.performRun();

    QVERIFY(rewritten);
    QCOMPARE(engine.DupCount(), 0);
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{});
    QCOMPARE(readFile(joinPath(root, "b.bmp")), other + "changed");
    // What slot 2 shows at the end is the new picture.
    QCOMPARE(host.statesAtBoxes().last().section(" | ", 3),
             imageFingerprint(engine.picSlots().canvas(2)));
    QCOMPARE(engine.picSlots().holderIdentity(2).size, qint64(other.size() + 7));
}

// Remembers what the captions showed while a decode was held up.
class HeldUpHost : public RecordingHost
{
public:
    std::atomic<bool> released{false};
    std::atomic<bool> outerShown{false};
    std::atomic<bool> newestShown{false};
    QStringList whileHeld;

    void setSlotCaption(int slot, const QString &name) override
    {
        RecordingHost::setSlotCaption(slot, name);
        if (released)
            return;
        whileHeld << QStringLiteral("caption %1 %2").arg(slot).arg(name);
        (slot == 1 ? outerShown : newestShown) = true;
    }
};

void TestFastPath::waitForFirstPairShowsDecodes_data()
{
    QTest::addColumn<QList<QByteArray>>("order");
    QTest::addColumn<QString>("newest");
    QTest::newRow("newest decoded")
        << QList<QByteArray>{"a.bmp", "b.bmp", "bad.bmp", "c.bmp"} << QString("b.bmp");
    // Its first pair's draw fails: slot 2 shows nothing before that box.
    QTest::newRow("first inner file fails")
        << QList<QByteArray>{"a.bmp", "bad.bmp", "b.bmp", "c.bmp"} << QString();
}

// The walk's first pair waits for the last file's decode, held up here: the
// window meanwhile shows the row's outer file and the newest file decoded,
// and what it shows at every box and at the end, holders included, is still
// the plain walk's.
void TestFastPath::waitForFirstPairShowsDecodes()
{
    QFETCH(QList<QByteArray>, order);
    QFETCH(QString, newest);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    writeFile(joinPath(root, "a.bmp"), encode(pattern(41), "bmp"));
    writeFile(joinPath(root, "b.bmp"), encode(pattern(42), "bmp"));
    writeFile(joinPath(root, "bad.bmp"), "not a picture");
    writeFile(joinPath(root, "c.bmp"), encode(pattern(43), "bmp"));

    HeldUpHost host;
    host.folder = dir.path();
    FaultyFileSystem fs;
    fs.order = order;
    fs.onOtherThread = [&](FaultyFileSystem::Call call, const QByteArray &what) {
        if (call == FaultyFileSystem::Call::OpenAt && what.endsWith("/c.bmp") && !host.released) {
            // Held until the look ahead shows, or a few frames after slot 1 did.
            for (int waited = 0; waited < 1000 && !host.newestShown; ++waited) {
                if (newest.isEmpty() && host.outerShown) {
                    usleep(200000);
                    break;
                }
                usleep(10000);
            }
            host.released = true;
        }
        return 0;
    };
    ScanEngine engine(host, fs);
    engine.startTimer();
    engine.performRun();
    const QString shown = host.whileHeld.join(", ");
    QVERIFY2(host.whileHeld.contains("caption 1 a.bmp"), qPrintable(shown));
    if (newest.isEmpty())
        QVERIFY2(!host.newestShown, qPrintable(shown));
    else
        QVERIFY2(host.whileHeld.contains("caption 2 " + newest), qPrintable(shown));

    RecordingHost plainHost;
    plainHost.folder = dir.path();
    OrderedFileSystem plainFs;
    plainFs.order = order;
    ScanEngine plain(plainHost, plainFs);
    plain.setPolicy(ScanPolicy::literal());
    plain.startTimer();
    plain.performRun();
    // The failure's box, the summary's and the end; the summary's time may differ.
    const QStringList states = host.statesAtBoxes();
    const QStringList plainStates = plainHost.statesAtBoxes();
    QCOMPARE(states.size(), 3);
    QCOMPARE(states.size(), plainStates.size());
    QCOMPARE(states.first(), plainStates.first());
    for (qsizetype i = 1; i < states.size(); ++i)
        QCOMPARE(states.at(i).section(" || ", 0, 0), plainStates.at(i).section(" || ", 0, 0));
    for (int slot : {1, 2})
        QCOMPARE(engine.picSlots().holderIdentity(slot), plain.picSlots().holderIdentity(slot));
}

QTEST_GUILESS_MAIN(TestFastPath)
#include "tst_fastpath.moc"
