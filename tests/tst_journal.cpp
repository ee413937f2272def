// SPDX-License-Identifier: GPL-3.0-or-later
// The move journal: names kept byte for byte, every run that moves something
// on record with its settings, moves and failures, nothing written by a dry
// run, and a journal that is not a plain file refused without stopping a move.

#include "scan/files/folderlisting.h"
#include "scan/record/journalcompaction.h"
#include "scan/record/journalformat.h"
#include "scan/record/movejournal.h"
#include "scan/record/restorer.h"
#include "scan/run/scanengine.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

using namespace tovix;

using namespace Fixtures;
using namespace JournalFixtures;
using JournalFormat::Move;

namespace {

const QByteArray kShiftJis = "\x82\xa0\x82\xa2.bmp"; // "あい.bmp" in Shift-JIS

// a.bmp and b.bmp show one picture, c.bmp and the Shift-JIS name another,
// bad.jpg is no picture; Tovix_Temp already holds a b.bmp from before.
struct Folder : ScratchFolder
{
    Folder()
    {
        const QByteArray first = encode(pattern(31), "bmp");
        const QByteArray second = encode(pattern(32), "bmp");
        add("a.bmp", first + "tail"); // the longer one stays
        add("b.bmp", first);
        add("c.bmp", second + "tail");
        add(kShiftJis, second);
        add("bad.jpg", "not a picture");
        QCOMPARE(::mkdir(path("Tovix_Temp").constData(), 0755), 0);
        QVERIFY(writeFile(path("Tovix_Temp/b.bmp"), "from an earlier run"));
    }
};

// A journal past the compaction size: run 1, long restored, is most of it;
// run 2's file is in Tovix_Temp, run 3's is gone, run 4 was cut short by a
// kill, run 5 is the newest. `kept` is what compaction must leave.
struct LongJournal
{
    QByteArray text;
    QByteArray kept;

    explicit LongJournal(const Folder &f)
    {
        const auto line = [](const QByteArray &l) { return l + '\n'; };
        const QByteArray first = line(JournalFormat::kFirstLine);
        const auto run = [&](qint64 id) {
            return line(JournalFormat::runLine(id, "2026-01-01T00:00:00Z", 1, f.root, {}, 3));
        };
        QByteArray old = run(1);
        const QByteArray pad(150, 'p');
        qint64 seq = 0;
        while (old.size() <= JournalCompaction::kCompactAbove) {
            ++seq;
            const QByteArray name = pad + QByteArray::number(seq) + ".bmp";
            old += line(JournalFormat::intentLine(1, seq, name, {1, 2, 3, 4}, false, "k.bmp", 3));
            old += line(JournalFormat::movedLine(1, seq, name, {1, 2, 3, 4}));
            old += line(JournalFormat::restoredLine(1, seq, "2026-01-01T00:00:01Z"));
        }
        const FileIdentity held = identityOf(f.path("Tovix_Temp/b.bmp"));
        const QByteArray second =
            run(2) + line(JournalFormat::intentLine(2, 1, "b2.bmp", held, false, "a.bmp", 3)) +
            line(JournalFormat::movedLine(2, 1, "b.bmp", held) + "\ta later version's field");
        const QByteArray third =
            run(3) +
            line(JournalFormat::intentLine(3, 1, "g.bmp", {1, 2, 3, 4}, false, "a.bmp", 3)) +
            line(JournalFormat::movedLine(3, 1, "gone.bmp", {1, 2, 3, 4})) +
            line(JournalFormat::endLine(3, 3, 1, 0, false));
        const QByteArray fourth =
            run(4) +
            line(JournalFormat::intentLine(4, 1, "u.bmp", {1, 2, 3, 4}, false, "a.bmp", 3));
        const QByteArray unknown = "future\t99\tsomething\n";
        const QByteArray fifth =
            run(5) +
            line(JournalFormat::intentLine(5, 1, "n.bmp", {1, 2, 3, 4}, false, "a.bmp", 3)) +
            line(JournalFormat::notMovedLine(5, 1, 13));
        text = first + old + second + third + fourth + unknown + fifth;
        kept = first + second + fourth + unknown + fifth;
    }
};

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void namesEscapeAndComeBack_data();
    void namesEscapeAndComeBack();
    void malformedEscapesAreRefused();
    void taggedFieldsComeBack();
    void badPairSignalsAreNotKnown_data();
    void badPairSignalsAreNotKnown();
    void runIsOnRecordAsTheEngineTellsIt();
    void runThatMovesNothingLeavesNoJournal();
    void dryRunPlansExactlyTheRealMovesAndChangesNothing();
    void journalThatCannotBeWrittenDoesNotStopMoves_data();
    void journalThatCannotBeWrittenDoesNotStopMoves();
    void slowFlushHoldsUpNeitherMovesNorWindow();
    void damagedJournalIsReadAroundAndContinued();
    void mangledLinesNeverBreakTheReader();
    void compactionDropsOnlyRunsWithNothingToRestore();
    void killedCompactionLeavesOneWholeJournal();
    void newRunCompactsOnlyAfterARunThatGrewItPastTheSize();
};

void TestJournal::namesEscapeAndComeBack_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << QByteArray("photo 1.jpg") << QByteArray("photo 1.jpg");
    QTest::newRow("UTF-8 kept") << QByteArray("写真.jpg") << QByteArray("写真.jpg");
    QTest::newRow("tab, newline, return")
        << QByteArray("a\tb\nc\rd") << QByteArray("a\\tb\\nc\\rd");
    QTest::newRow("backslash, also before x")
        << QByteArray("a\\x41.jpg") << QByteArray("a\\\\x41.jpg");
    QTest::newRow("Shift-JIS") << kShiftJis << QByteArray("\\x82\\xa0\\x82\\xa2.bmp");
    QTest::newRow("controls and DEL")
        << QByteArray("\x01\x1b\x7f") << QByteArray("\\x01\\x1b\\x7f");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    QTest::newRow("UTF-8 cut short at the end")
        << QByteArray("a\xe5\x86") << QByteArray("a\\xe5\\x86");
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
}

void TestJournal::namesEscapeAndComeBack()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, escaped);
    QCOMPARE(JournalFormat::escapeName(name), escaped);
    QVERIFY(QString::fromUtf8(escaped).toUtf8() == escaped); // valid UTF-8 text
    QByteArray back;
    QVERIFY(JournalFormat::unescapeName(escaped, back));
    QCOMPARE(back, name);
}

void TestJournal::malformedEscapesAreRefused()
{
    for (const QByteArray &text :
         {QByteArray("a\\"), QByteArray("\\q"), QByteArray("\\x4"), QByteArray("\\xg0")}) {
        QByteArray name;
        QVERIFY2(!JournalFormat::unescapeName(text, name), text.constData());
    }
}

// What the journal holds is what the engine did: each move with the file it
// copied, its name in Tovix_Temp and the identity found there; the failure
// with its number; the run's settings and counts.
// The tagged fields of an intent and of a moved line come back as written; a
// line without them (an older journal) still reads, and one whose tag does
// not parse is damage.
void TestJournal::taggedFieldsComeBack()
{
    Move intent;
    intent.seq = 3;
    intent.name = "a.bmp";
    intent.identity = {1, 2, 30, 4};
    intent.keptName = "k.bmp";
    intent.keptSize = 31;
    intent.digest = QByteArray(64, 'e');
    intent.agreedPoints = 7;
    intent.samplePoints = 10;
    intent.bytesHash = 0x00c0ffee12345678;
    intent.keptIdentity = {5, 6, 31, 8};
    intent.keptBytesHash = 0xfedcba9876543210;
    intent.pairSignals = {6, 0};
    const QByteArray line = JournalFormat::intentLine(1, intent);

    JournalFormat::Content content;
    content.addLine(JournalFormat::runLine(1, "2026-01-01T00:00:00Z", 1, "/f", {}, 2));
    content.addLine(line + "\tlater=1"); // a later format's field
    content.addLine(JournalFormat::intentLine(1, 4, "b.bmp", {1, 3, 30, 4}, false, "k.bmp", 31));
    content.addLine(QByteArray(line).replace("\tbytes=", "\tbytes=zz").replace("\t3\t", "\t5\t"));
    const FileIdentity held = {1, 9, 30, 4, 1700000000123456789};
    content.addLine(JournalFormat::movedLine(1, 3, "a.bmp", held));
    content.addLine(JournalFormat::movedLine(1, 4, "b.bmp", {1, 3, 30, 4}));
    for (const QByteArray bad : {"changed=0", "changed=-5", "changed=12x", "changed="})
        content.addLine(JournalFormat::movedLine(1, 4, "c.bmp", {1, 3, 30, 4}) + '\t' + bad);
    QCOMPARE(content.skippedLines, 5);
    const Move *read = content.findMove(1, 3);
    QVERIFY(read);
    QCOMPARE(read->bytesHash, intent.bytesHash);
    QCOMPARE(read->keptIdentity, intent.keptIdentity);
    QCOMPARE(read->keptBytesHash, intent.keptBytesHash);
    QCOMPARE(read->digest, intent.digest);
    QCOMPARE(read->agreedPoints, 7);
    QCOMPARE(read->pairSignals.strictAgreedPoints, 6);
    QCOMPARE(read->pairSignals.colourDifference, 0);
    QCOMPARE(read->heldIdentity, (FileIdentity{1, 9, 30, 4}));
    QCOMPARE(read->heldChangedNs, held.changedNs);
    const Move *older = content.findMove(1, 4);
    QVERIFY(older);
    QCOMPARE(older->heldName, QByteArray("b.bmp"));
    QCOMPARE(older->heldChangedNs, 0);
    QCOMPARE(older->bytesHash, quint64(0));
    QVERIFY(!older->keptIdentity.isValid());
    QCOMPARE(older->keptSize, 31);
    QCOMPARE(older->pairSignals.strictAgreedPoints, -1);
    QCOMPARE(older->pairSignals.colourDifference, -1);
}

// The pair's signals only guide the first ticks: a value out of form or
// range is that signal not known, and the rest of the line reads as written.
void TestJournal::badPairSignalsAreNotKnown_data()
{
    QTest::addColumn<QByteArray>("tail"); // after the eleven fields
    QTest::addColumn<int>("strict");
    QTest::addColumn<int>("colour");
    QTest::newRow("both") << QByteArray("7/10\tstrict=5\tcolour=510") << 5 << 510;
    QTest::newRow("before the agreement") << QByteArray("colour=3\tstrict=0\t7/10") << 0 << 3;
    QTest::newRow("strict above the samples") << QByteArray("7/10\tstrict=11\tcolour=3") << -1 << 3;
    QTest::newRow("strict without an agreement") << QByteArray("strict=5\tcolour=3") << -1 << 3;
    QTest::newRow("colour above 510") << QByteArray("7/10\tstrict=5\tcolour=511") << 5 << -1;
    QTest::newRow("signs") << QByteArray("7/10\tstrict=-1\tcolour=+3") << -1 << -1;
    QTest::newRow("leading zero") << QByteArray("7/10\tstrict=05\tcolour=00") << -1 << -1;
    QTest::newRow("empty") << QByteArray("7/10\tstrict=\tcolour=") << -1 << -1;
    QTest::newRow("not digits") << QByteArray("7/10\tstrict=5x\tcolour=0x3") << -1 << -1;
    QTest::newRow("past 64 bits") << QByteArray(
                                         "7/10\tstrict=99999999999999999999\tcolour=4294967299")
                                  << -1 << -1;
    QTest::newRow("a slash, without an agreement")
        << QByteArray("strict=1/2\tcolour=1/2") << -1 << -1;
}

void TestJournal::badPairSignalsAreNotKnown()
{
    QFETCH(QByteArray, tail);
    QFETCH(int, strict);
    QFETCH(int, colour);
    JournalFormat::Content content;
    content.addLine(JournalFormat::runLine(1, "2026-01-01T00:00:00Z", 1, "/f", {}, 2));
    content.addLine(JournalFormat::intentLine(1, 1, "a.bmp", {1, 2, 30, 4}, false, "k.bmp", 31) +
                    '\t' + tail + "\tbytes=00c0ffee12345678");
    QCOMPARE(content.skippedLines, 0);
    const Move *read = content.findMove(1, 1);
    QVERIFY(read);
    QCOMPARE(read->bytesHash, quint64(0x00c0ffee12345678));
    QCOMPARE(read->agreedPoints, tail.contains("7/10") ? 7 : -1);
    QCOMPARE(read->pairSignals.strictAgreedPoints, strict);
    QCOMPARE(read->pairSignals.colourDifference, colour);
}

void TestJournal::runIsOnRecordAsTheEngineTellsIt()
{
    Folder f;
    MoveJournal journal;
    MoveRecorder seen;
    CompareSettings settings;
    settings.tolerance = 25;
    settings.threshold = 85;
    settings.step = 5;
    const RunResult result = scan(f.root, f.fs, {&journal, &seen}, settings);
    QCOMPARE(result.dupCount, 2);
    QCOMPARE(result.errCount, 1);
    QCOMPARE(journal.error(), 0);
    QCOMPARE(journal.runId(), 1);

    int error = -1;
    const JournalFormat::Content content = readJournal(f.root, &error);
    QCOMPARE(error, 0);
    QCOMPARE(content.skippedLines, 0);
    QCOMPARE(content.runs.size(), 1);
    const JournalFormat::Run &run = content.runs.first();
    QCOMPARE(run.id, 1);
    QCOMPARE(run.folder, f.root);
    QCOMPARE(run.pid, qint64(::getpid()));
    QCOMPARE(run.settings.tolerance, 25);
    QCOMPARE(run.settings.threshold, 85);
    QCOMPARE(run.settings.step, 5);
    QCOMPARE(run.files, 5);
    QVERIFY(run.ended);
    QCOMPARE(run.moved, 2);
    QCOMPARE(run.errors, 1);
    QVERIFY(!run.stopped);
    QCOMPARE(run.failures.size(), 1);
    QCOMPARE(run.failures.first().name, QByteArray("bad.jpg"));
    QCOMPARE(run.failures.first().number, 481);

    QCOMPARE(run.moves.size(), seen.moves.size());
    for (qsizetype i = 0; i < run.moves.size(); ++i) {
        const Move &move = run.moves.at(i);
        const SeenMove &told = seen.moves.at(i);
        QCOMPARE(move.seq, i + 1);
        QCOMPARE(move.state, Move::State::Moved);
        QCOMPARE(move.name, told.name);
        QCOMPARE(move.heldName, told.finalName);
        QCOMPARE(move.keptName, told.keptName);
        QCOMPARE(move.keptInHolding, told.keptInHolding);
        QCOMPARE(move.heldIdentity, identityOf(f.path("Tovix_Temp/" + move.heldName)));
        struct stat held;
        QCOMPARE(::lstat(f.path("Tovix_Temp/" + move.heldName).constData(), &held), 0);
        QCOMPARE(move.heldChangedNs, FileIdentity::of(held).changedNs);
        QCOMPARE(move.identity.size, move.heldIdentity.size);
        QCOMPARE(move.keptSize, identityOf(f.path(move.keptName)).size);
    }
    // The taken name was numbered, and the Shift-JIS name kept byte for byte.
    QCOMPARE(run.moves.at(0).name, QByteArray("b.bmp"));
    QCOMPARE(run.moves.at(0).heldName, QByteArray("b (2).bmp"));
    QCOMPARE(run.moves.at(1).name, kShiftJis);
    QCOMPARE(run.moves.at(1).keptName, QByteArray("c.bmp"));
    QCOMPARE(readFile(f.path("Tovix_Temp/b.bmp")), QByteArray("from an earlier run"));

    // A second run appends under the next id and leaves the first as it was.
    const QByteArray before = readFile(f.journalPath());
    QVERIFY(writeFile(f.path("d.bmp"), readFile(f.path("a.bmp"))));
    MoveJournal second;
    scan(f.root, f.fs, {&second});
    QCOMPARE(second.runId(), 2);
    QVERIFY(readFile(f.journalPath()).startsWith(before));
    QCOMPARE(readJournal(f.root).runs.size(), 2);
}

void TestJournal::runThatMovesNothingLeavesNoJournal()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(writeFile(joinPath(root, "a.bmp"), encode(pattern(1), "bmp")));
    QVERIFY(writeFile(joinPath(root, "b.bmp"), encode(pattern(2), "bmp")));
    QVERIFY(writeFile(joinPath(root, "bad.jpg"), "not a picture"));
    MoveJournal journal;
    const RunResult result = scan(root, FileSystem::real(), {&journal});
    QCOMPARE(result.errCount, 1);
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>());
    QCOMPARE(journal.runId(), 0);
}

// The same decisions, with nothing changed on disk: not the folder, not
// Tovix_Temp, and no journal.
void TestJournal::dryRunPlansExactlyTheRealMovesAndChangesNothing()
{
    Folder f;
    QVERIFY(writeFile(f.path("Tovix_Temp/c.bmp"), "also taken"));
    const auto before = snapshot(f.root);
    MoveJournal dryJournal;
    MoveRecorder planned;
    const RunResult dry = scan(f.root, f.fs, {&dryJournal, &planned}, {}, true);
    QCOMPARE(snapshot(f.root), before);
    QCOMPARE(dryJournal.runId(), 0);

    MoveRecorder made;
    const RunResult real = scan(f.root, f.fs, {&made});
    QCOMPARE(planned.moves, made.moves);
    QCOMPARE(dry.dupCount, real.dupCount);
    QCOMPARE(dry.errCount, real.errCount);
    QCOMPARE(made.moves.size(), 2);
    QCOMPARE(made.moves.at(0).finalName, QByteArray("b (2).bmp"));

    // Without Tovix_Temp, a dry run does not make it either.
    QTemporaryDir fresh;
    const QByteArray root = QFile::encodeName(fresh.path());
    QVERIFY(writeFile(joinPath(root, "a.bmp"), encode(pattern(5), "bmp")));
    QVERIFY(writeFile(joinPath(root, "b.bmp"), encode(pattern(5), "bmp")));
    MoveRecorder alone;
    QCOMPARE(scan(root, FileSystem::real(), {&alone}, {}, true).dupCount, 1);
    QCOMPARE(alone.moves.size(), 1);
    QVERIFY(!exists(joinPath(root, "Tovix_Temp")));
}

enum class Obstacle {
    LinkToFile,
    DanglingLink,
    Folder,
    Fifo,
    WriteFails,
    SyncFails,
    FlusherSyncFails
};
Q_DECLARE_METATYPE(Obstacle)

void TestJournal::journalThatCannotBeWrittenDoesNotStopMoves_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<int>("error");
    QTest::newRow("symbolic link to a file") << Obstacle::LinkToFile << ELOOP;
    QTest::newRow("dangling symbolic link") << Obstacle::DanglingLink << ELOOP;
    QTest::newRow("a folder") << Obstacle::Folder << EISDIR;
    QTest::newRow("a FIFO") << Obstacle::Fifo << EINVAL;
    QTest::newRow("disk full") << Obstacle::WriteFails << ENOSPC;
    QTest::newRow("flush fails") << Obstacle::SyncFails << EIO;
    QTest::newRow("flush fails on the flusher's thread") << Obstacle::FlusherSyncFails << EIO;
}

void TestJournal::journalThatCannotBeWrittenDoesNotStopMoves()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(int, error);
    Folder f;
    QTemporaryDir elsewhere;
    const QByteArray outside = QFile::encodeName(elsewhere.path()) + "/target";
    const QByteArray journalPath = f.journalPath();
    FaultyFileSystem fs;
    fs.order = f.fs.order;
    switch (obstacle) {
    case Obstacle::LinkToFile:
        QVERIFY(writeFile(outside, "precious"));
        QCOMPARE(::symlink(outside.constData(), journalPath.constData()), 0);
        break;
    case Obstacle::DanglingLink:
        QCOMPARE(::symlink(outside.constData(), journalPath.constData()), 0);
        break;
    case Obstacle::Folder:
        QCOMPARE(::mkdir(journalPath.constData(), 0755), 0);
        break;
    case Obstacle::Fifo:
        QCOMPARE(::mkfifo(journalPath.constData(), 0644), 0);
        break;
    case Obstacle::WriteFails:
    case Obstacle::SyncFails: {
        Folder dry;
        FaultyFileSystem probe;
        probe.order = f.fs.order;
        MoveJournal journal(probe, FlushThread::Mode::Inline);
        scan(dry.root, probe, {&journal});
        fs.failAt = probe.find(obstacle == Obstacle::WriteFails ? FaultyFileSystem::Call::Write
                                                                : FaultyFileSystem::Call::Fsync,
                               ".tovix-journal");
        fs.failError = error;
        QVERIFY(fs.failAt >= 0);
        break;
    }
    case Obstacle::FlusherSyncFails:
        fs.onOtherThread = [&](FaultyFileSystem::Call call, const QByteArray &what) {
            return call == FaultyFileSystem::Call::Fsync && what.endsWith(".tovix-journal") ? error
                                                                                            : 0;
        };
        break;
    }
    // The failures counted by position need the flushes on the run's thread.
    MoveJournal journal(fs, obstacle == Obstacle::FlusherSyncFails ? FlushThread::Mode::Background
                                                                   : FlushThread::Mode::Inline);
    MoveRecorder seen;
    const RunResult result = scan(f.root, fs, {&journal, &seen});

    // The run is as it would be without a journal.
    QCOMPARE(result.dupCount, 2);
    QCOMPARE(result.errCount, 1);
    QCOMPARE(result.errors.size(), 1);
    QVERIFY(exists(f.path("Tovix_Temp/b (2).bmp")));
    QVERIFY(exists(f.path("Tovix_Temp/" + kShiftJis)));
    QCOMPARE(journal.error(), error);
    if (obstacle == Obstacle::LinkToFile)
        QCOMPARE(readFile(outside), QByteArray("precious"));
    if (obstacle == Obstacle::DanglingLink)
        QVERIFY(!exists(outside));
    if (obstacle == Obstacle::WriteFails || obstacle == Obstacle::SyncFails ||
        obstacle == Obstacle::FlusherSyncFails) {
        // What did reach the disk still reads, without a line cut short.
        const JournalFormat::Content content = readJournal(f.root);
        QCOMPARE(content.skippedLines, 0);
    }
}

namespace {

// Counts the moves, and holds the run's end until the journal's first flush
// has been let go: it lets it go itself, at the end, as a slow disk would
// at last.
class FlushRelease : public ScanObserver
{
public:
    QSemaphore flushBegun;
    QSemaphore flushReleased;
    std::atomic<bool> ended{false};
    bool flushBegunAtFirstMove = false;
    int moves = 0;
    int movesBeforeRelease = -1;

    void moveFinished(const MovePlan &, const MoveOutcome &) override
    {
        if (++moves == 1)
            flushBegunAtFirstMove = flushBegun.tryAcquire(1, 10000);
    }
    void runFinished(qint64, qint64, qint64, bool) override
    {
        movesBeforeRelease = moves;
        ended = true;
        flushReleased.release();
    }
};

} // namespace

// The flush to the disk holds up neither the run nor the window: while the
// first one hangs on a slow disk, every move goes on, its intent written
// before it; the run ends once the flush comes back, with the end line
// flushed too, and the window gets its events while the run waits for that.
void TestJournal::slowFlushHoldsUpNeitherMovesNorWindow()
{
    Folder f;
    for (int seed = 61; seed < 65; ++seed) {
        const QByteArray picture = encode(pattern(seed), "bmp");
        f.add("p" + QByteArray::number(seed) + ".bmp", picture + "tail");
        f.add("q" + QByteArray::number(seed) + ".bmp", picture);
    }
    FlushRelease release;
    std::atomic<bool> gaveUp{false};
    std::atomic<int> yields{0};
    int yieldsDuringEndFlushes = 0;
    QList<qint64> flushedSizes; // the journal's length as each flush began
    FaultyFileSystem fs;
    fs.order = f.fs.order;
    fs.onOtherThread = [&](FaultyFileSystem::Call call, const QByteArray &what) {
        if (call != FaultyFileSystem::Call::Fsync || !what.endsWith(".tovix-journal"))
            return 0;
        struct stat st;
        flushedSizes.append(::stat(what.constData(), &st) == 0 ? qint64(st.st_size) : -1);
        if (flushedSizes.size() == 1) {
            release.flushBegun.release();
            gaveUp = !release.flushReleased.tryAcquire(1, 10000);
        } else if (release.ended) {
            const int before = yields;
            QThread::msleep(100);
            yieldsDuringEndFlushes += yields - before;
        }
        return 0;
    };
    MoveJournal journal(fs);
    RecordingHost host;
    host.folder = QFile::decodeName(f.root);
    host.onYield = [&](RecordingHost &) { ++yields; };
    ScanEngine engine(host, fs);
    engine.addObserver(&release);
    engine.addObserver(&journal);
    engine.startTimer();
    engine.performRun();

    QVERIFY2(release.flushBegunAtFirstMove, "no flush began on a thread of its own");
    QVERIFY2(!gaveUp, "the run waited for the flush");
    QCOMPARE(engine.DupCount(), 6);
    QCOMPARE(release.movesBeforeRelease, 6);
    QVERIFY2(yieldsDuringEndFlushes >= 2, "the window waited for the last flush without events");
    QCOMPARE(host.messages.size(), 1); // the summary, after the flushes
    QCOMPARE(journal.error(), 0);
    const JournalFormat::Content content = readJournal(f.root);
    QCOMPARE(content.runs.size(), 1);
    QVERIFY(content.runs.first().ended);
    QCOMPARE(content.runs.first().moves.size(), 6);
    for (const Move &move : content.runs.first().moves)
        QCOMPARE(move.state, Move::State::Moved);
    // The first flush had the first intent; the last one the whole journal.
    QVERIFY(flushedSizes.size() >= 2);
    QVERIFY(flushedSizes.first() > 0);
    QVERIFY(flushedSizes.first() < flushedSizes.last());
    QCOMPARE(flushedSizes.last(), qint64(readFile(f.journalPath()).size()));
}

// A journal cut short by a kill, or with lines this program does not know,
// is read around them; the next run starts on a line of its own.
void TestJournal::damagedJournalIsReadAroundAndContinued()
{
    Folder f;
    const QByteArray old =
        QByteArray(JournalFormat::kFirstLine) + "\n" +
        JournalFormat::runLine(7, "2026-01-01T00:00:00Z", 1, f.root, {}, 3) + "\n" +
        "garbage without tabs\n" + "future\t7\tsomething\n" + QByteArray(40000, 'x') + "\n" +
        JournalFormat::intentLine(7, 1, "old.bmp", {1, 2, 3, 4}, false, "kept.bmp", 3) + "\n" +
        "moved\t7\t1\told.b"; // cut short by a kill
    QVERIFY(writeFile(f.journalPath(), old));
    MoveJournal journal;
    scan(f.root, f.fs, {&journal});
    QCOMPARE(journal.error(), 0);
    QCOMPARE(journal.runId(), 8);

    const JournalFormat::Content content = readJournal(f.root);
    QCOMPARE(content.skippedLines, 4);
    QCOMPARE(content.runs.size(), 2);
    const JournalFormat::Run &first = content.runs.first();
    QCOMPARE(first.moves.size(), 1);
    QCOMPARE(first.moves.first().state, Move::State::Unfinished);
    QVERIFY(!first.ended);
    const JournalFormat::Run &second = content.runs.last();
    QCOMPARE(second.id, 8);
    QCOMPARE(second.moves.size(), 2);
    QVERIFY(second.ended);
    QVERIFY(readFile(f.journalPath()).startsWith(old + "\nrun\t8\t"));
}

// Lines of a real journal with bytes replaced, cut or repeated at random:
// the reader takes what parses and skips the rest, whatever it is given.
void TestJournal::mangledLinesNeverBreakTheReader()
{
    Folder f;
    MoveJournal journal;
    scan(f.root, f.fs, {&journal});
    const QList<QByteArray> lines = readFile(f.journalPath()).split('\n');
    QRandomGenerator random(12);
    const QByteArray alphabet("\t\\x0123456789-afn ");
    for (int round = 0; round < 2000; ++round) {
        JournalFormat::Content content;
        for (QByteArray line : lines) {
            for (int edits = random.bounded(4); edits > 0 && !line.isEmpty(); --edits) {
                const int at = random.bounded(int(line.size()));
                switch (random.bounded(3)) {
                case 0:
                    line[at] = alphabet.at(random.bounded(int(alphabet.size())));
                    break;
                case 1:
                    line.truncate(at);
                    break;
                default:
                    line.insert(at, line.mid(at, random.bounded(8)));
                }
            }
            content.addLine(line);
        }
        QVERIFY(content.runs.size() <= lines.size());
        for (const JournalFormat::Run &run : content.runs)
            QVERIFY(run.id > 0);
    }
}

// Only runs with nothing left to restore go, each line of the others kept as
// it was, fields and kinds of a later version too; the journal stays
// readable and its moves restorable.
void TestJournal::compactionDropsOnlyRunsWithNothingToRestore()
{
    Folder f;
    const LongJournal journal(f);
    QVERIFY(writeFile(f.journalPath(), journal.text));
    Restorer restorer;
    QCOMPARE(restorer.open(f.root), OpenOutcome());
    QCOMPARE(readFile(f.journalPath()), journal.kept);
    const JournalFormat::Content &content = restorer.journal();
    QCOMPARE(content.skippedLines, 1); // the unknown kind
    QCOMPARE(content.runs.size(), 3);
    QCOMPARE(content.runs.first().moves.first().heldName, QByteArray("b.bmp"));
    const QList<Restorer::Outcome> back = restorer.restore({2, false, {}});
    QCOMPARE(back.size(), 1);
    QVERIFY(back.first().restored);
    QCOMPARE(readFile(f.path("b2.bmp")), QByteArray("from an earlier run"));
}

// Killed at any step of a compaction, the journal's name holds the old file
// or the new one, whole.
void TestJournal::killedCompactionLeavesOneWholeJournal()
{
    Folder f;
    const LongJournal journal(f);
    QVERIFY(writeFile(f.journalPath(), journal.text));
    QList<FaultyFileSystem::Step> steps;
    {
        FaultyFileSystem fs;
        Restorer restorer(fs);
        QCOMPARE(restorer.open(f.root), OpenOutcome());
        steps = fs.journal;
    }
    FaultyFileSystem calls;
    calls.journal = steps;
    using Call = FaultyFileSystem::Call;
    const int created = calls.find(Call::OpenAt, ".compacting");
    const int firstWrite = calls.find(Call::Write, ".compacting");
    const int flushed = calls.find(Call::Fsync, ".compacting");
    const int renamed = calls.find(Call::RenameAt, ".compacting");
    QVERIFY(created >= 0 && firstWrite > created && flushed > firstWrite && renamed > flushed);
    for (const int killAt :
         {created, firstWrite, (firstWrite + flushed) / 2, flushed, renamed, renamed + 1}) {
        QVERIFY(writeFile(f.journalPath(), journal.text));
        const pid_t child = ::fork();
        if (child == 0) {
            FaultyFileSystem fs;
            fs.killAt = killAt;
            Restorer restorer(fs);
            restorer.open(f.root);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kKilledExitCode);
        const QByteArray now = readFile(f.journalPath());
        QVERIFY2(now == journal.text || now == journal.kept, steps.at(killAt).what.constData());
        QCOMPARE(readJournal(f.root).runs.size(), now == journal.kept ? 3 : 5);
    }
}

// A new run reads only the journal's end, so it compacts only when the last
// run took the file past a multiple of the size; the next run does not again.
void TestJournal::newRunCompactsOnlyAfterARunThatGrewItPastTheSize()
{
    Folder f;
    QByteArray text = QByteArray(JournalFormat::kFirstLine) + "\n";
    for (const qint64 id : {7, 8}) {
        text += JournalFormat::runLine(id, "2026-01-01T00:00:00Z", 1, f.root, {}, 3) + "\n";
        const QByteArray pad(150, 'p');
        for (qint64 seq = 1;
             id == 7 ? seq == 1 : text.size() <= JournalCompaction::kCompactAbove + 65536; ++seq) {
            const QByteArray name = pad + QByteArray::number(seq) + ".bmp";
            text += JournalFormat::intentLine(id, seq, name, {1, 2, 3, 4}, false, "k.bmp", 3) +
                    "\n" + JournalFormat::notMovedLine(id, seq, 13) + "\n";
        }
    }
    QVERIFY(writeFile(f.journalPath(), text));
    for (const bool compacts : {true, false}) {
        FaultyFileSystem fs;
        fs.order = f.fs.order;
        MoveJournal journal(fs);
        scan(f.root, fs, {&journal});
        QCOMPARE(journal.error(), 0);
        QCOMPARE(fs.find(FaultyFileSystem::Call::RenameAt, ".compacting") >= 0, compacts);
        const JournalFormat::Content content = readJournal(f.root);
        QCOMPARE(content.runs.first().id, 8); // run 7, with nothing to restore, is gone
        QCOMPARE(content.runs.last().id, compacts ? 9 : 10);
        QCOMPARE(content.skippedLines, 0);
        f.add("again.bmp", readFile(f.path("a.bmp"))); // for the second run to move
    }
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
