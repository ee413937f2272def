// SPDX-License-Identifier: GPL-3.0-or-later
// Every undo and the swap act only on the files the run recorded: a file
// renamed over, rewritten in place, or rewritten with its times set back
// since the run is refused, and nothing moves. The swap moves the file it
// keeps as a run moves one, on record the same way.

#include "scan/files/stablehash.h"
#include "scan/record/movejournal.h"
#include "scan/record/pairswap.h"
#include "scan/record/putback.h"
#include "scan/record/restorer.h"
#include "scan/record/reviewmodel.h"
#include "scan/run/picslots.h"
#include "scan/run/verdictpool.h"
#include "scan/threads/threadgroup.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/programrun.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovix;

using namespace Fixtures;
using namespace JournalFixtures;
using Call = FaultyFileSystem::Call;

namespace {

enum class Action { PutBack, Restore, RestoreCommand, RestoreDryRun, Swap };
enum class Target { Moved, Kept };
enum class Change { RenamedOver, RewrittenInPlace, TimesSetBack };

using Folder = ScratchFolder;

qint64 runWith(Folder &folder, const ScanPolicy &policy, bool journaled = true)
{
    RecordingHost host;
    host.folder = QFile::decodeName(folder.root);
    qint64 moved = 0;
    {
        ScanEngine engine(host, folder.fs);
        engine.setPolicy(policy);
        MoveJournal journal(FileSystem::real(), FlushThread::Mode::Inline);
        if (journaled)
            engine.addObserver(&journal);
        engine.startTimer();
        engine.performRun();
        moved = engine.DupCount();
    }
    [] { QVERIFY(ThreadGroup::everyThread().waitFor(30000)); }(); // the store's writer
    return moved;
}

// keep.bmp stays, copy.bmp moves (run 1, move 1).
void runOnPair(Folder &folder)
{
    folder.addPair("keep.bmp", "copy.bmp", 1);
    QCOMPARE(runWith(folder, ScanPolicy()), 1);
}

// Another program changes the file: its last byte differs afterwards, and
// its length never does.
void change(const QByteArray &path, Change how)
{
    struct stat was;
    QCOMPARE(::lstat(path.constData(), &was), 0);
    QByteArray content = readFile(path);
    content[content.size() - 1] = char(content.back() ^ 1);
    if (how == Change::RenamedOver) {
        QVERIFY(writeFile(path + ".saving", content));
        QCOMPARE(::rename((path + ".saving").constData(), path.constData()), 0);
        return;
    }
    const int fd = ::open(path.constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::pwrite(fd, content.constData() + content.size() - 1, 1, content.size() - 1),
             ssize_t(1));
    ::close(fd);
    // Set explicitly either way: a coarse clock could leave the time as it was.
    struct timespec times[2] = {was.st_atim, was.st_mtim};
    if (how == Change::RewrittenInPlace)
        times[1].tv_sec += 2;
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

using Tovix = ProgramRun::Result;

// What it prints, stdout and stderr as a terminal shows them.
Tovix runTovix(const QList<QByteArray> &args)
{
    ProgramRun::Options merged;
    merged.mergedChannels = true;
    return ProgramRun::run(TOVIX_PROGRAM, args, merged);
}

} // namespace

Q_DECLARE_METATYPE(ScanPolicy)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Change)

class TestRecheck : public QObject
{
    Q_OBJECT
private slots:
    void intentRecordsBothFilesAsDecoded_data();
    void intentRecordsBothFilesAsDecoded();
    void changedFileIsRefusedAndNothingMoves_data();
    void changedFileIsRefusedAndNothingMoves();
    void keptFileChangedDuringTheSwapStaysInTheFolder();
    void swapKilledDuringItsCopyIsProvenLikeARun();
    void reviewReadsHeldBytesOnlyWhenTheChangeTimeIsNotOnRecord();
};

void TestRecheck::intentRecordsBothFilesAsDecoded_data()
{
    QTest::addColumn<ScanPolicy>("policy");
    QTest::addColumn<bool>("storedFirst"); // the decodes known from a dry run's store
    ScanPolicy noWorkers;
    noWorkers.decodeThreads = 0;
    ScanPolicy passes;
    passes.memoryBudget = VerdictPool::bytesPerFile(PicSlots::kCanvasSide, 10) + 1;
    QTest::newRow("plain walk") << ScanPolicy::literal() << false;
    QTest::newRow("fast walk") << ScanPolicy() << false;
    QTest::newRow("fast walk, no workers") << noWorkers << false;
    QTest::newRow("fast walk, a file per pass") << passes << false;
    QTest::newRow("fast walk, decodes from the store") << ScanPolicy() << true;
}

// The hashes of the bytes the run decoded, and the kept file as it found
// it, whichever way the files were decoded.
void TestRecheck::intentRecordsBothFilesAsDecoded()
{
    QFETCH(ScanPolicy, policy);
    QFETCH(bool, storedFirst);
    QTemporaryDir cache;
    Folder folder;
    for (int seed = 1; seed <= 3; ++seed)
        folder.addPair("keep" + QByteArray::number(seed) + ".bmp",
                       "copy" + QByteArray::number(seed) + ".bmp", seed);
    if (storedFirst) {
        policy.decodeCache = cache.path();
        ScanPolicy dry = policy;
        dry.dryRun = true;
        QCOMPARE(runWith(folder, dry, false), 3);
    }
    QCOMPARE(runWith(folder, policy), 3);
    const QList<JournalFormat::Move> moves = readJournal(folder.root).runs.first().moves;
    QCOMPARE(moves.size(), 3);
    for (const JournalFormat::Move &move : moves) {
        QCOMPARE(move.bytesHash, StableHash::of64(readFile(folder.holding(move.name))));
        QCOMPARE(move.keptBytesHash, StableHash::of64(readFile(folder.path(move.keptName))));
        QCOMPARE(move.keptIdentity, identityOf(folder.path(move.keptName)));
    }
}

void TestRecheck::changedFileIsRefusedAndNothingMoves_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<Target>("target");
    QTest::addColumn<Change>("change");
    const QList<std::pair<const char *, Action>> actions = {
        {"元に戻す", Action::PutBack},
        {"restore", Action::Restore},
        {"tovix restore", Action::RestoreCommand},
        {"tovix restore -n", Action::RestoreDryRun},
        {"こちらを残す", Action::Swap}};
    const QList<std::pair<const char *, Change>> changes = {
        {"renamed over", Change::RenamedOver},
        {"rewritten in place", Change::RewrittenInPlace},
        {"rewritten, times set back", Change::TimesSetBack}};
    for (const auto &[action, a] : actions)
        for (const auto &[how, c] : changes)
            QTest::addRow("%s, moved file %s", action, how) << a << Target::Moved << c;
    for (const auto &[how, c] : changes)
        QTest::addRow("こちらを残す, kept file %s", how) << Action::Swap << Target::Kept << c;
}

void TestRecheck::changedFileIsRefusedAndNothingMoves()
{
    QFETCH(Action, action);
    QFETCH(Target, target);
    QFETCH(Change, change);
    Folder folder;
    runOnPair(folder);
    ::change(target == Target::Moved ? folder.holding("copy.bmp") : folder.path("keep.bmp"),
             change);
    if (QTest::currentTestFailed())
        return;
    const QMap<QByteArray, QByteArray> before = snapshot(folder.root);

    switch (action) {
    case Action::PutBack: {
        const PutBack::Report report = PutBack::restore(folder.root, 1, {1});
        QCOMPARE(report.opened, OpenOutcome());
        QCOMPARE(report.outcomes.size(), 1);
        QCOMPARE(report.outcomes.first().state, MoveState::Changed);
        break;
    }
    case Action::Restore: {
        Restorer restorer;
        QCOMPARE(restorer.open(folder.root), OpenOutcome());
        const QList<Restorer::Outcome> outcomes = restorer.restore({1, false, {}});
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes.first().state, MoveState::Changed);
        break;
    }
    case Action::RestoreCommand:
    case Action::RestoreDryRun: {
        QList<QByteArray> args = {"restore", folder.root};
        if (action == Action::RestoreDryRun)
            args.insert(1, "-n");
        const Tovix ran = runTovix(args);
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.out.contains("left copy.bmp: Tovix_Temp/copy.bmp is not the file run 1 "
                                  "moved: it was changed or replaced since"),
                 ran.out.constData());
        break;
    }
    case Action::Swap: {
        const PairSwap::Report report = PairSwap::swap(folder.root, 1, 1, "keep.bmp");
        QCOMPARE(report.opened, OpenOutcome());
        QVERIFY(!report.attempted);
        QCOMPARE(report.keptChanged, target == Target::Kept);
        if (target == Target::Moved)
            QCOMPARE(report.putBack.state, MoveState::Changed);
        break;
    }
    }
    QCOMPARE(snapshot(folder.root), before);
}

// Another program writes to the file to keep in the moment between the
// put-back and the move, its times set back: the put-back stands (the moved
// file is whole in the folder again) and the changed file stays beside it.
void TestRecheck::keptFileChangedDuringTheSwapStaysInTheFolder()
{
    Folder folder;
    runOnPair(folder);
    const QByteArray moved = readFile(folder.holding("copy.bmp"));
    const QByteArray keep = folder.path("keep.bmp");

    // The second look at keep.bmp: the first after the put-back's rename.
    int index = -1;
    {
        Folder dry;
        runOnPair(dry);
        FaultyFileSystem fs;
        PairSwap::swap(dry.root, 1, 1, "keep.bmp", fs);
        const int putBack = fs.find(Call::RenameNoReplace, "Tovix_Temp/copy.bmp");
        QVERIFY(putBack >= 0);
        index = fs.find(Call::StatAt, "/keep.bmp", putBack);
        QVERIFY(index >= 0);
    }
    FaultyFileSystem fs;
    fs.beforeCall = [&](int at) {
        if (at == index)
            change(keep, Change::TimesSetBack);
    };
    const PairSwap::Report report = PairSwap::swap(folder.root, 1, 1, "keep.bmp", fs);
    QVERIFY(report.putBack.restored);
    QVERIFY(report.keptChanged);
    QVERIFY(!report.attempted);
    QCOMPARE(readFile(folder.path("copy.bmp")), moved);
    QVERIFY(exists(keep));
    QCOMPARE(readJournal(folder.root).runs.size(), 1);
}

// The swap's move is the run's: on the copy route its intent records the
// digest, so a swap killed after the copy is named and the original removed,
// before its outcome is written, is put back as a run's would be.
void TestRecheck::swapKilledDuringItsCopyIsProvenLikeARun()
{
    int killAt = -1;
    {
        Folder dry;
        runOnPair(dry);
        FaultyFileSystem fs;
        fs.crossDevice = true;
        QVERIFY(PairSwap::swap(dry.root, 1, 1, "keep.bmp", fs).move.moved);
        // The call after the mover removed the original from its aside name.
        for (int i = 0; i < fs.journal.size() && killAt < 0; ++i) {
            const FaultyFileSystem::Step &step = fs.journal.at(i);
            if (step.call == Call::UnlinkAt && step.what.startsWith(dry.root + "/.tovix-") &&
                step.what.endsWith(".moving") && !step.what.contains("restore"))
                killAt = i + 1;
        }
        QVERIFY(killAt > 0);
    }
    Folder folder;
    runOnPair(folder);
    const QByteArray kept = readFile(folder.path("keep.bmp"));
    const pid_t child = ::fork();
    if (child == 0) {
        FaultyFileSystem fs;
        fs.crossDevice = true;
        fs.killAt = killAt;
        PairSwap::swap(folder.root, 1, 1, "keep.bmp", fs);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kKilledExitCode);
    QVERIFY(!exists(folder.path("keep.bmp")));
    const JournalFormat::Move swapped = readJournal(folder.root).runs.last().moves.first();
    QCOMPARE(swapped.state, JournalFormat::Move::State::Unfinished);

    Restorer restorer;
    QCOMPARE(restorer.open(folder.root), OpenOutcome());
    const QList<Restorer::Outcome> outcomes = restorer.restore({2, false, {}});
    QCOMPARE(outcomes.size(), 1);
    QVERIFY(outcomes.first().restored);
    QCOMPARE(readFile(folder.path("keep.bmp")), kept);
}

// The review tells a held file by the restore's check, reading its bytes
// again only when its change time is not the one recorded after the move: a
// review just after the run reads none; with another time on record it reads
// the file, finds it the one moved, and then finds it changed once it is
// rewritten with its times set back.
void TestRecheck::reviewReadsHeldBytesOnlyWhenTheChangeTimeIsNotOnRecord()
{
    Folder folder;
    runOnPair(folder);
    bool read = false;
    const auto review = [&] {
        FaultyFileSystem fs;
        ReviewModel model(fs);
        const bool opened = model.open(folder.root).ready();
        read = fs.find(Call::OpenAt, "/Tovix_Temp/copy.bmp") >= 0;
        return opened ? model.rows(1).value(0).state : MoveState::Missing;
    };
    QCOMPARE(review(), MoveState::Held);
    QVERIFY(!read);

    QByteArray journal = readFile(folder.journalPath());
    const qsizetype at = journal.indexOf("\tchanged=");
    QVERIFY(at >= 0);
    journal.replace(at, journal.indexOf('\n', at) - at, "\tchanged=1");
    QVERIFY(writeFile(folder.journalPath(), journal));
    QCOMPARE(review(), MoveState::Held);
    QVERIFY(read);
    change(folder.holding("copy.bmp"), Change::TimesSetBack);
    QCOMPARE(review(), MoveState::Changed);
}

QTEST_GUILESS_MAIN(TestRecheck)
#include "tst_recheck.moc"
