// SPDX-License-Identifier: GPL-3.0-or-later
// The review's engine side: what a journal says joined with the disk, the
// likeness share both walks put on record, the put-back as the restore does
// it, and the swap that keeps the other file of a pair.

#include "scan/files/folderlisting.h"
#include "scan/files/folderlock.h"
#include "scan/record/movejournal.h"
#include "scan/record/pairswap.h"
#include "scan/record/putback.h"
#include "scan/record/restorer.h"
#include "scan/record/reviewmodel.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using namespace tovix;

using namespace Fixtures;
using namespace JournalFixtures;
using State = MoveState;

namespace {

using Folder = ScratchFolder;

// Runs one scan over root with a journal attached and gives back the number of files it moved. The
// policy and the journal have to be in place before performRun(), or the run would use other
// settings or leave nothing for the tests to read. Host, engine and journal are locals, so they
// are gone before the caller opens the folder.
qint64 runWith(const QByteArray &root, const ScanPolicy &policy)
{
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    ScanEngine engine(host);
    engine.setPolicy(policy);
    MoveJournal journal(FileSystem::real(), FlushThread::Mode::Inline);
    engine.addObserver(&journal);
    engine.startTimer();
    engine.performRun();
    return engine.DupCount();
}

// A picture and the same with one corner inverted: alike, not the same.
QImage withCornerInverted(int seed)
{
    // Converted first so that setPixel() takes a full colour value. Inverting flips the alpha byte
    // too, so the OR makes it opaque again: 0xff102030 becomes 0x00efdfcf, then 0xffefdfcf. A
    // quarter of the height by a quarter of the width changes about a sixteenth of the picture.
    QImage image = pattern(seed).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height() / 4; ++y)
        for (int x = 0; x < image.width() / 4; ++x)
            image.setPixel(x, y, ~image.pixel(x, y) | 0xff000000u);
    return image;
}

// A name without a row gives Unfinished, a state no test here expects, so a lost row fails the
// comparison instead of passing unseen.
State stateOf(const QList<ReviewModel::Row> &rows, const QByteArray &name)
{
    for (const ReviewModel::Row &row : rows)
        if (row.move.name == name)
            return row.state;
    return State::Unfinished;
}

// The pointer reaches into the caller's list and holds only while that list lives unchanged. It is
// null for an unknown name, so callers check stateOf() for the same name first: a failed QCOMPARE
// leaves the test before the pointer is used.
const ReviewModel::Row *rowOf(const QList<ReviewModel::Row> &rows, const QByteArray &name)
{
    for (const ReviewModel::Row &row : rows)
        if (row.move.name == name)
            return &row;
    return nullptr;
}

} // namespace

// Every test builds its own scratch folder and shares nothing with the others, so they can run
// alone or in any order.
class TestReview : public QObject
{
    Q_OBJECT
private slots:
    void bothWalksRecordTheSameShare();
    void modelJoinsTheJournalWithTheDisk();
    void oldDamagedAndHostileJournalsRead();
    void putBackDoesWhatRestoreDoes();
    void swapKeepsTheOtherFile();
    void busyFolderIsRefused();
};

void TestReview::bothWalksRecordTheSameShare()
{
    // The literal walk comes first because the others are compared with entry 0 at the end.
    const QList<std::pair<const char *, ScanPolicy>> walks = {{"literal", ScanPolicy::literal()},
                                                              {"fast", ScanPolicy()},
                                                              {"fast, no workers", {true, 0}}};
    QList<std::pair<qint64, qint64>> seen;
    for (const auto &[walk, policy] : walks) {
        Folder folder;
        // The bytes after the picture make the file longer without changing what it shows, which
        // settles which file of the pair stays: a.bmp stays and b.bmp moves, c.bmp stays and d.bmp
        // moves.
        folder.add("a.bmp", encode(pattern(1), "bmp") + "longer");
        folder.add("b.bmp", encode(pattern(1), "bmp"));
        folder.add("c.bmp", encode(pattern(2), "bmp") + "longer");
        folder.add("d.bmp", encode(withCornerInverted(2), "bmp"));
        QCOMPARE(runWith(folder.root, policy), 2);
        const JournalFormat::Content content = readJournal(folder.root);
        QCOMPARE(content.runs.size(), 1);
        const QList<JournalFormat::Move> &moves = content.runs.first().moves;
        QCOMPARE(moves.size(), 2);
        // Looked up by name, so the test does not depend on the order in which a walk records its
        // moves.
        const JournalFormat::Move &same = moves[0].name == "b.bmp" ? moves[0] : moves[1];
        const JournalFormat::Move &alike = moves[0].name == "b.bmp" ? moves[1] : moves[0];
        QCOMPARE(alike.name, QByteArray("d.bmp"));
        QVERIFY2(same.samplePoints > 0, walk);
        QCOMPARE(same.agreedPoints, same.samplePoints);
        // Below all, above the threshold of 80 that moved it.
        QVERIFY2(alike.agreedPoints < alike.samplePoints, walk);
        // Multiplied out in whole numbers, so nothing is rounded: of 1000 samples, 791 agreed
        // would pass (79100 > 79000) and 790 would not.
        QVERIFY2(alike.agreedPoints * 100 > 79 * alike.samplePoints, walk);
        seen.append({alike.agreedPoints, alike.samplePoints});
    }
    // Both counts must match, not just their ratio: 9 of 10 against 90 of 100 would fail.
    QCOMPARE(seen.at(1), seen.at(0));
    QCOMPARE(seen.at(2), seen.at(0));
}

void TestReview::modelJoinsTheJournalWithTheDisk()
{
    Folder folder;
    const QByteArray shiftJis = "\x82\xa0.bmp";
    folder.addPair("keep.bmp", "moved.bmp", 1);
    folder.addPair("keep2.bmp", "back.bmp", 2);
    folder.addPair("keep3.bmp", "changed.bmp", 3);
    folder.addPair("keep4.bmp", "gone.bmp", 4);
    folder.addPair("keep5.bmp", "taken.bmp", 5);
    folder.addPair("keep6.bmp", shiftJis, 6);
    // Made before the scan so that taken.bmp is already occupied in Tovix_Temp. The moved file
    // then has to be held under a numbered name, which is checked below.
    QVERIFY(::mkdir(folder.path("Tovix_Temp").constData(), 0755) == 0);
    folder.add("Tovix_Temp/taken.bmp", "was here first");
    QCOMPARE(runWith(folder.root, ScanPolicy()), 6);

    {
        // The block ends the restorer's life before the held files are altered and the model opens
        // the folder.
        Restorer restorer;
        QCOMPARE(restorer.open(folder.root), OpenOutcome());
        const QList<Restorer::Outcome> back = restorer.restore({0, false, {"back.bmp"}});
        QCOMPARE(back.size(), 1);
        QVERIFY(back.first().restored);
    }
    // Altered only after the run, so the journal still describes the old files and the model can
    // learn of the change only from the disk.
    QVERIFY(writeFile(folder.path("Tovix_Temp/changed.bmp"), "rewritten"));
    QVERIFY(::unlink(folder.path("Tovix_Temp/gone.bmp").constData()) == 0);

    ReviewModel model;
    QCOMPARE(model.open(folder.root), OpenOutcome());
    QCOMPARE(model.runs().size(), 1);
    const ReviewModel::RunInfo &run = model.runs().first();
    QCOMPARE(run.moved, 6);
    // Of the six, moved.bmp, taken.bmp and the Shift-JIS name are still held. The one put back,
    // the one rewritten and the one deleted do not count, though moved still includes them.
    QCOMPARE(run.stillHeld, 3);
    QVERIFY(run.ended);
    const QList<ReviewModel::Row> rows = model.rows(run.id);
    QCOMPARE(rows.size(), 6);
    QCOMPARE(stateOf(rows, "moved.bmp"), State::Held);
    QCOMPARE(stateOf(rows, "back.bmp"), State::PutBack);
    QCOMPARE(stateOf(rows, "changed.bmp"), State::Changed);
    QCOMPARE(stateOf(rows, "gone.bmp"), State::Missing);
    QCOMPARE(stateOf(rows, "taken.bmp"), State::Held);
    QCOMPARE(rowOf(rows, "taken.bmp")->move.heldName, QByteArray("taken (2).bmp"));
    QCOMPARE(stateOf(rows, shiftJis), State::Held);
    const ReviewModel::Row *sjis = rowOf(rows, shiftJis);
    QCOMPARE(sjis->kept.name, QByteArray("keep6.bmp"));
    QCOMPARE(sjis->kept.where, ReviewModel::Place::Folder);
    // In these pairs the kept file is six bytes longer than the moved one, so a model that
    // reported the moved file's length here would be caught.
    QCOMPARE(sjis->kept.length, sjis->move.identity.size + 6);
    QCOMPARE(sjis->share(), 1.0);
}

void TestReview::oldDamagedAndHostileJournalsRead()
{
    Folder folder;
    folder.add("keep.bmp", "kept");
    folder.add("outside.bmp", "not in Tovix_Temp");
    QVERIFY(::mkdir(folder.path("Tovix_Temp").constData(), 0755) == 0);
    folder.add("Tovix_Temp/old.bmp", "held");
    struct stat st;
    // The journal line must carry the real identity of the held file, or the row could not come
    // out as Held below.
    QVERIFY(::lstat(folder.path("Tovix_Temp/old.bmp").constData(), &st) == 0);
    const FileIdentity held = JournalFormat::recordedIdentity(st);
    QByteArray journal = QByteArray(JournalFormat::kFirstLine) + '\n';
    journal += JournalFormat::runLine(1, "2026-01-02T03:04:05Z", 1, folder.root, {}, 3) + '\n';
    // A line from before the likeness field: eleven fields.
    journal += JournalFormat::intentLine(1, 1, "old.bmp", held, false, "keep.bmp", 4) + '\n';
    journal += JournalFormat::movedLine(1, 1, "old.bmp", held) + '\n';
    // Names that would reach outside the folder: the reader takes both lines
    // for damage.
    journal +=
        JournalFormat::intentLine(1, 2, "outside.bmp", held, false, "../keep.bmp", 4, {}, 9, 10) +
        '\n';
    journal += JournalFormat::movedLine(1, 2, "../outside.bmp", held) + '\n';
    // Damage: a likeness beyond its samples, a line cut short.
    journal += JournalFormat::intentLine(1, 3, "x.bmp", held, false, "keep.bmp", 4) + "\t7/3\n";
    // The text ends here without a newline, as after a write that was cut off.
    journal += "moved\t1\t";
    QVERIFY(writeFile(folder.path("Tovix_Temp/.tovix-journal"), journal));

    ReviewModel model;
    QCOMPARE(model.open(folder.root), OpenOutcome());
    // The four are both lines of move 2, the intent of move 3 with 7 agreed out of 3, and the
    // cut-off line at the end. The old line without a likeness is not among them.
    QCOMPARE(model.skippedLines(), 4);
    const QList<ReviewModel::Row> rows = model.rows(1);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].state, State::Held);
    // A negative share means that no likeness is on record, which keeps it apart from a true share
    // of 0.
    QCOMPARE(rows[0].share(), -1.0);
    QCOMPARE(rows[0].kept.name, QByteArray("keep.bmp"));
    QCOMPARE(model.runs().first().stillHeld, 1);
}

void TestReview::putBackDoesWhatRestoreDoes()
{
    // Two folders alike, one put back through the review, one by "restore".
    Folder viaReview;
    Folder viaRestore;
    for (Folder *folder : {&viaReview, &viaRestore}) {
        folder->addPair("keep.bmp", "one.bmp", 1);
        folder->addPair("keep2.bmp", "two.bmp", 2);
        folder->addPair("keep3.bmp", "three.bmp", 3);
        QCOMPARE(runWith(folder->root, ScanPolicy()), 3);
        // One name is taken again, so that move is left.
        folder->add("two.bmp", "new file");
    }
    // The empty list asks for the whole run, matching the restorer's selection of run 1 without
    // names below.
    const PutBack::Report report = PutBack::restore(viaReview.root, 1, {});
    QCOMPARE(report.opened, OpenOutcome());
    Restorer restorer;
    QCOMPARE(restorer.open(viaRestore.root), OpenOutcome());
    const QList<Restorer::Outcome> expected = restorer.restore({1, false, {}});
    QCOMPARE(report.outcomes.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(report.outcomes[i].move.name, expected[i].move.name);
        QCOMPARE(verdict(report.outcomes[i]), verdict(expected[i]));
    }
    // The journals cannot be equal, since each run line names its own folder, so only the other
    // files are compared.
    auto withoutJournal = [](QMap<QByteArray, QByteArray> files) {
        files.remove("Tovix_Temp/.tovix-journal");
        return files;
    };
    QCOMPARE(withoutJournal(snapshot(viaReview.root)), withoutJournal(snapshot(viaRestore.root)));
    int restoredLines = 0;
    // Kept in a named variable because the loop walks a list inside it; a temporary could be
    // destroyed before the loop's first step.
    const JournalFormat::Content journal = readJournal(viaReview.root);
    for (const JournalFormat::Move &move : journal.runs.first().moves)
        restoredLines += move.restored ? 1 : 0;
    // one.bmp and three.bmp went back; two.bmp found its name taken and must not be recorded as
    // restored.
    QCOMPARE(restoredLines, 2);

    // A second click changes nothing.
    const QMap<QByteArray, QByteArray> before = snapshot(viaReview.root);
    // Moves 1 and 3 are the two that went back.
    const PutBack::Report again = PutBack::restore(viaReview.root, 1, {1, 3});
    QCOMPARE(again.outcomes.size(), 2);
    for (const Restorer::Outcome &outcome : again.outcomes)
        QCOMPARE(verdict(outcome), Verdict::AlreadyBack);
    // The snapshot includes the journal, so this also proves that no further line was written.
    QCOMPARE(snapshot(viaReview.root), before);
}

void TestReview::swapKeepsTheOtherFile()
{
    Folder folder;
    folder.addPair("keep.bmp", "copy.bmp", 1);
    QCOMPARE(runWith(folder.root, ScanPolicy()), 1);
    // Both contents are read before the swap, because afterwards each file is in the other's
    // place.
    const QByteArray keptContent = readFile(folder.path("keep.bmp"));
    const QByteArray movedContent = readFile(folder.path("Tovix_Temp/copy.bmp"));

    // Refused while the file to move is not there: nothing changes.
    QVERIFY(::rename(folder.path("keep.bmp").constData(), folder.path("aside").constData()) == 0);
    const QMap<QByteArray, QByteArray> before = snapshot(folder.root);
    QCOMPARE(PairSwap::swap(folder.root, 1, 1, "keep.bmp").opened, OpenOutcome::gone());
    // copy.bmp is still in Tovix_Temp and the journal has not grown: the refusal comes before
    // either half of the swap.
    QCOMPARE(snapshot(folder.root), before);
    QVERIFY(::rename(folder.path("aside").constData(), folder.path("keep.bmp").constData()) == 0);

    const PairSwap::Report report = PairSwap::swap(folder.root, 1, 1, "keep.bmp");
    QVERIFY(report.putBack.restored);
    QVERIFY(report.attempted);
    QVERIFY(report.move.moved);
    QCOMPARE(report.journalError, 0);
    QCOMPARE(readFile(folder.path("copy.bmp")), movedContent);
    QCOMPARE(readFile(folder.path("Tovix_Temp/keep.bmp")), keptContent);
    QVERIFY(!exists(folder.path("keep.bmp")));

    // On record as a run of its own, which the review shows and restore undoes.
    ReviewModel model;
    QCOMPARE(model.open(folder.root), OpenOutcome());
    QCOMPARE(model.runs().size(), 2);
    // The newest run comes first.
    QCOMPARE(model.runs().first().id, report.journalRun);
    const QList<ReviewModel::Row> swapped = model.rows(report.journalRun);
    QCOMPARE(swapped.size(), 1);
    QCOMPARE(swapped.first().move.name, QByteArray("keep.bmp"));
    // The roles are reversed from run 1, where copy.bmp was the moved file and keep.bmp the kept
    // one.
    QCOMPARE(swapped.first().move.keptName, QByteArray("copy.bmp"));
    QCOMPARE(swapped.first().state, State::Held);
    QCOMPARE(swapped.first().share(), 1.0);
    // The first half of the swap is recorded against the original move, so run 1 no longer shows
    // copy.bmp as held.
    QCOMPARE(model.rows(1).first().state, State::PutBack);
    Restorer restorer;
    QCOMPARE(restorer.open(folder.root), OpenOutcome());
    QVERIFY(restorer.restore({report.journalRun, false, {}}).first().restored);
    QCOMPARE(readFile(folder.path("keep.bmp")), keptContent);
}

void TestReview::busyFolderIsRefused()
{
    Folder folder;
    folder.addPair("keep.bmp", "copy.bmp", 1);
    QCOMPARE(runWith(folder.root, ScanPolicy()), 1);
    const int fd = ::open(folder.root.constData(), O_RDONLY | O_DIRECTORY);
    FolderLock lock;
    // The lock has to keep out openers within the same process too, as no second process is
    // involved here. The descriptor stays open until all three calls have been refused.
    QCOMPARE(lock.acquire(FileSystem::real(), fd), OpenOutcome());
    ReviewModel model;
    QCOMPARE(model.open(folder.root), OpenOutcome::busy());
    QCOMPARE(PutBack::restore(folder.root, 1, {}).opened, OpenOutcome::busy());
    QCOMPARE(PairSwap::swap(folder.root, 1, 1, "keep.bmp").opened, OpenOutcome::busy());
    QVERIFY(exists(folder.path("keep.bmp")));
    ::close(fd);
}

// No GUI application is needed: the tests use QImage only, which works without one.
QTEST_GUILESS_MAIN(TestReview)
#include "tst_review.moc"
