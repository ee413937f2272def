// SPDX-License-Identifier: GPL-3.0-or-later
// Plans: every move a dry run would make, grouped and ticked, turned by a
// keep rule or by the user's choice of the file that stays, written and read
// back as a document, and applied as a run makes its moves, each pair read
// again first.

#include "cli/plandocument.h"
#include "scan/files/folderlisting.h"
#include "scan/plan/firstticks.h"
#include "scan/plan/planapply.h"
#include "scan/plan/planrecorder.h"
#include "scan/record/movejournal.h"
#include "scan/run/scanengine.h"
#include "tests/support/colourfixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/randomfolder.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovix;

using namespace Fixtures;
using namespace JournalFixtures;
using Result = PlanApply::Result;

namespace {

// A dry run of the engine on the folder, and the plan it makes.
Plan planOf(const QByteArray &root, FileSystem &fs, const CompareSettings &settings = {},
            KeepRule keep = KeepRule::Bytes, const ScanPolicy &policy = {},
            RunRecord *record = nullptr)
{
    // The plan comes from what the engine tells its observer during a dry run, so it shows the
    // walk's own decisions and not a second comparison written for the tests.
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    host.settings = settings;
    PlanRecorder recorder(fs);
    ScanEngine engine(host, fs);
    ScanPolicy dry = policy;
    // Only this flag changes, on a copy. The caller's choice of walk stays in force, which lets
    // one helper plan by either walk.
    dry.dryRun = true;
    engine.setPolicy(dry);
    // The recorder has to be attached before performRun, or it would miss the moves reported
    // during the run.
    engine.addObserver(&recorder);
    engine.startTimer();
    engine.performRun();
    // The engine ends with this function, so a caller who wants its record gets a copy.
    if (record)
        *record = engine.record();
    // The rule is applied after the walk: it can turn the groups but has no part in which files
    // were found alike.
    return recorder.plan(keep);
}

// Each move as "moved > kept", the kept file by its name in the folder.
QStringList movesOf(const Plan &plan)
{
    // The plan's moves need not lie in the order they were made, so their indexes are sorted by
    // the order number. Orders 3, 1, 2 at indexes 0, 1, 2 give the index list 1, 2, 0.
    std::vector<int> order(plan.moves().size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return plan.moves()[size_t(a)].order < plan.moves()[size_t(b)].order;
    });
    QStringList lines;
    for (const int m : order) {
        const PlanMove &move = plan.moves()[size_t(m)];
        // A move holds indexes into files(), not names, for both of its files.
        lines << QString::fromUtf8(plan.files()[size_t(move.moved)].name + " > " +
                                   plan.files()[size_t(move.kept)].name);
    }
    return lines;
}

// Gives a run's record in the same form as the plan's moves, so that the two lists can be compared
// directly. It must undo the names files were given in the holding folder, as a plan knows files
// by their names in the scanned folder.
QStringList movesOf(const RunRecord &record)
{
    QHash<QByteArray, QByteArray> original;
    QStringList lines;
    for (const RunRecord::Move &m : record.moves) {
        original.insert(m.holdingName, m.name);
        // A kept file that had itself moved is recorded by its name in the holding folder. Its own
        // move stands earlier in the record, so the hash already has the original name. A name not
        // found would show as an empty one after the arrow.
        lines << QString::fromUtf8(m.name + " > " +
                                   (m.sameAsInHolding ? original.value(m.sameAs) : m.sameAs));
    }
    return lines;
}

// A folder's names and contents, the journal left out (its lines name the
// folder and the time).
QStringList stateOf(const QByteArray &root)
{
    // The held files are added with their folder as a prefix, so a file left in place and one
    // moved under the same name give different states.
    QStringList state = contentsOf(root);
    for (const QString &held : contentsOf(joinPath(root, "Tovix_Temp")))
        if (!held.startsWith(QLatin1String(".tovix-journal")))
            state << "Tovix_Temp/" + held;
    return state;
}

// Finds a move by the file that goes, not the one that stays. It gives -1 when no move has that
// name, so callers that index with the result must ask for a file known to move. After keep() has
// turned a group, the name may belong to another move or to none.
int moveOf(const Plan &plan, const QByteArray &moved)
{
    for (size_t m = 0; m < plan.moves().size(); ++m)
        if (plan.files()[size_t(plan.moves()[m].moved)].name == moved)
            return int(m);
    return -1;
}

// The same search over the files, whether they move or stay, with -1 for a name not in the plan.
int fileOf(const Plan &plan, const QByteArray &name)
{
    for (size_t f = 0; f < plan.files().size(); ++f)
        if (plan.files()[f].name == name)
            return int(f);
    return -1;
}

// An unticked move has no outcome in the report. Such a move comes back as Failed, so a test that
// expects Moved cannot pass by mistake.
Result resultFor(const PlanApply::Report &report, const Plan &plan, const QByteArray &moved)
{
    for (const PlanApply::Outcome &o : report.outcomes)
        if (o.move == moveOf(plan, moved))
            return o.result;
    return Result::Failed;
}

// Three pairs of one picture each: a1/b1/c1 stay, a2/b2/c2 move.
void addThreePairs(ScratchFolder &f)
{
    // Each pair has a pattern number of its own, which keeps the three pairs in three separate
    // groups.
    f.addPair("a1.bmp", "a2.bmp", 61);
    f.addPair("b1.bmp", "b2.bmp", 62);
    f.addPair("c1.bmp", "c2.bmp", 63);
}

PlanFile fileNamed(const char *name, QSize pixels, qint64 length, qint64 listed)
{
    PlanFile f;
    f.name = name;
    f.pixels = pixels;
    f.identity.size = length;
    f.listed = listed;
    // Setting the lowest bit keeps the made-up hash from being zero. The same name gives the same
    // hash within one process, which is as far as these tests need it.
    f.bytesHash = quint64(qHash(QByteArray(name))) | 1;
    return f;
}

// Files are given by their index in the list passed to build(). The default likeness is 140 of 144
// points, about 97 %.
PlanMove pair(int moved, int kept, qint64 order, qint64 agreed = 140, qint64 samples = 144)
{
    PlanMove m;
    m.moved = moved;
    m.kept = kept;
    m.order = order;
    m.agreedPoints = agreed;
    m.samplePoints = samples;
    return m;
}

void setTime(const QByteArray &path, const struct stat &st)
{
    // Access and modification times go back to the nanosecond. The inode's change time cannot be
    // set this way and moves on with the call.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

} // namespace

// The tests either plan a real scratch folder through the engine or build a Plan by hand from
// fileNamed and pair, where exact sizes, orders and likeness matter. Each makes its own folder or
// plan, so they can run in any order or alone.
class TestPlan : public QObject
{
    Q_OBJECT
private slots:
    void planIsTheDryRunAndApplyingItAllIsTheRun_data();
    void planIsTheDryRunAndApplyingItAllIsTheRun();
    void applyLeavesAPairThatChanged_data();
    void applyLeavesAPairThatChanged();
    void applyMakesOnlyTheTickedMoves();
    void keepingAnotherFileTurnsItsGroup();
    void keepRules();
    void largerPictureStays_data();
    void largerPictureStays();
    void movesThatMakeNoTreesAreRefused_data();
    void movesThatMakeNoTreesAreRefused();
    void groupsAndTheirOrder();
    void firstTicks_data();
    void firstTicks();
    void firstTicksTellColours_data();
    void firstTicksTellColours();
    void documentReadsBackAsWritten();
    void damagedDocumentsAreRefused_data();
    void damagedDocumentsAreRefused();
    void applyRefusesAnotherFolder();
};

void TestPlan::planIsTheDryRunAndApplyingItAllIsTheRun_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 40; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

// The random folders and settings of the differential tests, planned by
// either walk: the plan holds every move of the dry run, in its order, and
// the plan applied whole leaves the folder as the run itself leaves its twin.
void TestPlan::planIsTheDryRunAndApplyingItAllIsTheRun()
{
    QFETCH(quint32, seed);
    // The product wraps at 32 bits, which spreads neighbouring seeds far apart: seed 1 gives
    // 2654435761 and seed 2 gives 1013904226. The settings thus have a generator of their own,
    // apart from the plain seed that writes the folder.
    QRandomGenerator random(seed * 2654435761u);
    const CompareSettings settings = randomSettings(random);
    // Odd seeds take the literal walk and even ones the default policy, 20 rows each.
    const ScanPolicy policy = seed % 2 ? ScanPolicy::literal() : ScanPolicy();
    ScratchFolder planned, ran;
    RandomFolder folder;
    folder.write(planned.root, seed);
    // Both folders are written from the same seed and listed in the same fixed order. The order
    // decides which file is met first, so with the disk's own listing the twins could differ in
    // their moves without any fault in the plan.
    planned.fs.order = folder.order;
    folder.write(ran.root, seed);
    ran.fs.order = folder.order;

    RunRecord dry;
    Plan plan = planOf(planned.root, planned.fs, settings, KeepRule::Bytes, policy, &dry);
    const QStringList before = stateOf(planned.root);
    // First the plan is held against the record of the very dry run that made it, then further
    // down against a real run on the twin.
    QCOMPARE(movesOf(plan), movesOf(dry));

    RecordingHost host;
    host.folder = QFile::decodeName(ran.root);
    host.settings = settings;
    ScanEngine engine(host, ran.fs);
    // Only the real run needs a journal observer. For the planned folder the journal is written by
    // the apply itself, and the two are compared at the end.
    MoveJournal journal(ran.fs);
    engine.setPolicy(policy);
    engine.addObserver(&journal);
    engine.startTimer();
    engine.performRun();
    QCOMPARE(movesOf(plan), movesOf(engine.record()));
    QCOMPARE(stateOf(planned.root), before); // planning moved nothing

    // The first ticks leave out doubtful pairs, but a run makes all its moves, so each one is
    // ticked before the apply.
    for (size_t m = 0; m < plan.moves().size(); ++m)
        plan.setChosen(int(m), true);
    const PlanApply::Report report = PlanApply::apply(plan, false, {}, planned.fs);
    QCOMPARE(report.count(Result::Moved), qint64(plan.moves().size()));
    QCOMPARE(stateOf(planned.root), stateOf(ran.root));
    // And on record as the run's moves are, one run of them.
    const auto recorded = [](const QByteArray &root) {
        // Each line carries the run's id, both names, whether the kept file was itself held, and
        // the points agreed. The lines therefore differ if the apply splits its moves over several
        // runs or records another likeness.
        QStringList moves;
        for (const JournalFormat::Run &run : readJournal(root).runs)
            for (const JournalFormat::Move &m : run.moves)
                moves << QString::number(run.id) + ' ' + m.name + " > " + m.heldName + " as " +
                             (m.keptInHolding ? "held " : "") + m.keptName + ' ' +
                             QString::number(m.agreedPoints);
        return moves;
    };
    QCOMPARE(recorded(planned.root), recorded(ran.root));
}

void TestPlan::applyLeavesAPairThatChanged_data()
{
    QTest::addColumn<QByteArray>("changed");
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<int>("result");
    // The result tells which side of the pair changed: a2.bmp is the file that would move, a1.bmp
    // the one it is the same as. In either case the move must not be made.
    const int changed = int(Result::Changed), keptChanged = int(Result::KeptChanged);
    QTest::newRow("renamed over") << QByteArray("a2.bmp") << QByteArray("rename") << changed;
    QTest::newRow("rewritten in place") << QByteArray("a2.bmp") << QByteArray("rewrite") << changed;
    QTest::newRow("times set back") << QByteArray("a2.bmp") << QByteArray("setback") << changed;
    QTest::newRow("gone") << QByteArray("a2.bmp") << QByteArray("remove") << int(Result::Missing);
    QTest::newRow("kept file renamed over")
        << QByteArray("a1.bmp") << QByteArray("rename") << keptChanged;
    QTest::newRow("kept file's times set back")
        << QByteArray("a1.bmp") << QByteArray("setback") << keptChanged;
}

// A file changed since the plan, in each way another program changes one:
// that move is left, the others are made, one run on record.
void TestPlan::applyLeavesAPairThatChanged()
{
    QFETCH(QByteArray, changed);
    QFETCH(QByteArray, how);
    QFETCH(int, result);
    ScratchFolder f;
    addThreePairs(f);
    Plan plan = planOf(f.root, f.fs);
    // All three pairs must start out ticked, or a move left undone below could be one that was
    // never asked for.
    QCOMPARE(plan.chosenCount(), 3);

    const QByteArray path = f.path(changed);
    const QByteArray content = readFile(path);
    struct stat was;
    // The times are read before the file is touched, as the setback case has to restore them.
    QCOMPARE(::stat(path.constData(), &was), 0);
    QByteArray other = content;
    // XOR with a value other than zero changes the byte whatever it was, so the content is sure to
    // differ.
    other[other.size() - 1] = char(other.back() ^ 0x5a); // same length, other bytes
    if (how == "rename") {
        // The new file holds the very same bytes. Equal content under the old name is not enough,
        // as the name now leads to a different file.
        QVERIFY(writeFile(path + ".new", content));
        QCOMPARE(::rename((path + ".new").constData(), path.constData()), 0);
    } else if (how == "rewrite") {
        // Here the length changes too, by four bytes, while the file itself stays the one that was
        // planned.
        QVERIFY(writeFile(path, other + "more"));
    } else if (how == "setback") {
        // Opened without truncation and overwritten from the start, the file keeps its inode and
        // its length.
        const int fd = ::open(path.constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, other.constData(), size_t(other.size()), 0), ssize_t(other.size()));
        ::close(fd);
        // The times are set after the write, because writing stamps a new modification time.
        // Length, inode and modification time then all match the plan although the content does
        // not.
        setTime(path, was);
    } else {
        QCOMPARE(::unlink(path.constData()), 0);
    }

    const PlanApply::Report report = PlanApply::apply(plan, false, {}, f.fs);
    QCOMPARE(int(resultFor(report, plan, "a2.bmp")), result);
    QCOMPARE(resultFor(report, plan, "b2.bmp"), Result::Moved);
    QCOMPARE(resultFor(report, plan, "c2.bmp"), Result::Moved);
    // The file is gone only in the row that removed it. In the others, among them those that
    // change the kept file, it must still be in its place.
    QCOMPARE(exists(f.path("a2.bmp")), how != "remove" || changed != "a2.bmp");
    QVERIFY(!exists(f.holding("a2.bmp")));
    QVERIFY(exists(f.holding("b2.bmp")) && exists(f.holding("c2.bmp")));
    const JournalFormat::Content journal = readJournal(f.root);
    // The two good moves share a single run, and the pair left alone gives no entry. The first
    // entry is then b2.bmp, whose kept file is b1.bmp, with the hash the plan holds for it.
    QCOMPARE(journal.runs.size(), 1);
    QCOMPARE(journal.runs.first().moves.size(), 2);
    QCOMPARE(journal.runs.first().moves.first().keptBytesHash,
             plan.files()[size_t(fileOf(plan, "b1.bmp"))].bytesHash);
}

// An unticked move stays undone; checking only moves nothing at all.
void TestPlan::applyMakesOnlyTheTickedMoves()
{
    ScratchFolder f;
    addThreePairs(f);
    Plan plan = planOf(f.root, f.fs);
    plan.setChosen(moveOf(plan, "b2.bmp"), false);
    const QStringList before = stateOf(f.root);
    const PlanApply::Report check = PlanApply::apply(plan, true, {}, f.fs);
    // A check counts the moves that could be made, here the two still ticked, under the same
    // result as real ones.
    QCOMPARE(check.count(Result::Moved), 2);
    QCOMPARE(stateOf(f.root), before);
    // The check does not even create the holding folder.
    QVERIFY(!exists(f.holding()));

    const PlanApply::Report report = PlanApply::apply(plan, false, {}, f.fs);
    // The unticked pair is absent from the report altogether; it is not listed as skipped.
    QCOMPARE(report.outcomes.size(), 2);
    QCOMPARE(namesIn(f.root),
             (QList<QByteArray>{"Tovix_Temp", "a1.bmp", "b1.bmp", "b2.bmp", "c1.bmp"}));
    QCOMPARE(namesIn(f.holding()), (QList<QByteArray>{".tovix-journal", "a2.bmp", "c2.bmp"}));
}

// Keeping a file that was to move turns its group round it, each pair with
// the likeness the run counted: on disk the other file goes, on record as
// the same picture as the file kept.
void TestPlan::keepingAnotherFileTurnsItsGroup()
{
    // A chain by hand: c moves beside b, b beside a, a stays.
    Plan chain;
    QVERIFY(chain.build({fileNamed("a", {4, 3}, 30, 0), fileNamed("b", {4, 3}, 20, 1),
                         fileNamed("c", {4, 3}, 10, 2)},
                        {pair(1, 0, 1, 139), pair(2, 1, 2, 141)}));
    // Unticked first, so that the tick found on this move further down can only have been set by
    // keep().
    chain.setChosen(1, false);
    chain.keep(2);
    // Both pairs on the way from c to the file that stayed are reversed: b beside a becomes a
    // beside b, and c beside b becomes b beside c. The order numbers stay with their pairs, so the
    // pair of a and b is still listed first.
    QCOMPARE(movesOf(chain), (QStringList{"a > b", "b > c"}));
    QCOMPARE(chain.groups().front().stays, 2);
    QCOMPARE(chain.moves()[0].agreedPoints, 139);
    QVERIFY(chain.moves()[1].chosen); // the pair c was kept against
    // In the turned chain a goes beside b, which itself moves, while b goes beside c, which stays.
    QVERIFY(chain.keptMoves(0) && !chain.keptMoves(1));

    ScratchFolder f;
    f.addPair("one.bmp", "one-copy.bmp", 64);
    Plan plan = planOf(f.root, f.fs);
    // The copy was the file to move. After this call it is the original that must end up in the
    // holding folder.
    plan.keep(fileOf(plan, "one-copy.bmp"));
    const PlanApply::Report report = PlanApply::apply(plan, false, {}, f.fs);
    QCOMPARE(report.count(Result::Moved), 1);
    QVERIFY(exists(f.path("one-copy.bmp")) && exists(f.holding("one.bmp")));
    const JournalFormat::Move journaled = readJournal(f.root).runs.first().moves.first();
    QCOMPARE(journaled.name, QByteArray("one.bmp"));
    QCOMPARE(journaled.keptName, QByteArray("one-copy.bmp"));
}

// The run's rule moves the file of fewer bytes, here the larger picture (a
// JPEG beside a BMP of half its size); the larger picture's rule keeps it.
void TestPlan::keepRules()
{
    const QImage picture = pattern(65, QSize(400, 300));
    for (const KeepRule rule : {KeepRule::Bytes, KeepRule::Pixels}) {
        ScratchFolder f;
        f.add("large.jpg", encode(picture, "jpeg", 95));
        f.add("small.bmp", encode(picture.scaled(200, 150), "bmp"));
        // The test depends on this: the picture with more pixels must have fewer bytes, 400 x 300
        // against 200 x 150. Otherwise both rules would keep the same file and prove nothing.
        QVERIFY(readFile(f.path("large.jpg")).size() < readFile(f.path("small.bmp")).size());
        const Plan plan = planOf(f.root, f.fs, {}, rule);
        QCOMPARE(plan.keepRule(), rule);
        QCOMPARE(movesOf(plan), rule == KeepRule::Bytes ? QStringList{"large.jpg > small.bmp"}
                                                        : QStringList{"small.bmp > large.jpg"});
        QCOMPARE(PlanApply::apply(plan, false, {}, f.fs).count(Result::Moved), 1);
        QVERIFY(exists(f.holding(rule == KeepRule::Bytes ? "large.jpg" : "small.bmp")));
    }
}

void TestPlan::largerPictureStays_data()
{
    // The lists run in parallel, one entry for each of the files a, b and c. In each row b is the
    // one expected to stay.
    QTest::addColumn<QList<QSize>>("pixels");
    QTest::addColumn<QList<qint64>>("lengths");
    QTest::addColumn<QList<qint64>>("listed");
    QTest::addColumn<int>("stays");
    const QSize small(40, 30), large(80, 60);
    // The first row gives b the fewest bytes, 1 against 9 and 5, yet its 4800 pixels beat 1200.
    QTest::newRow("more pixels") << QList<QSize>{small, large, small} << QList<qint64>{9, 1, 5}
                                 << QList<qint64>{0, 1, 2} << 1;
    // Pixels tie between a and b, so 7 bytes beat 5. The 9 bytes of c do not count, as it has
    // fewer pixels.
    QTest::newRow("then more bytes") << QList<QSize>{large, large, small} << QList<qint64>{5, 7, 9}
                                     << QList<qint64>{0, 1, 2} << 1;
    QTest::newRow("then the earlier listing")
        << QList<QSize>{large, large, large} << QList<qint64>{5, 5, 5} << QList<qint64>{2, 0, 1}
        << 1;
    // QSize() is an invalid size. Files with it lose to a known 40 x 30 even though they have more
    // bytes.
    QTest::newRow("a size not known is the smallest")
        << QList<QSize>{QSize(), small, QSize()} << QList<qint64>{9, 1, 9} << QList<qint64>{0, 1, 2}
        << 1;
}

void TestPlan::largerPictureStays()
{
    QFETCH(QList<QSize>, pixels);
    QFETCH(QList<qint64>, lengths);
    QFETCH(QList<qint64>, listed);
    QFETCH(int, stays);
    std::vector<PlanFile> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(
            fileNamed(QByteArray(1, char('a' + i)).constData(), pixels[i], lengths[i], listed[i]));
    Plan plan;
    // Both b and c move beside a, so a stays as built, and the rule has to turn the group to make
    // another file stay.
    QVERIFY(plan.build(files, {pair(1, 0, 1), pair(2, 0, 2)}));
    plan.setKeepRule(KeepRule::Pixels);
    QCOMPARE(plan.groups().front().stays, stays);
    // Going back to this rule restores the pairs as they were built and does not rank the files by
    // length: in the second row a stays with 5 bytes although b has 7.
    plan.setKeepRule(KeepRule::Bytes);
    QCOMPARE(plan.groups().front().stays, 0); // the run's own again
}

void TestPlan::movesThatMakeNoTreesAreRefused_data()
{
    QTest::addColumn<QList<int>>("pairs"); // moved, kept, moved, kept, ...
    // The indexes refer to the files a, b and c. In the first row b would move beside both a and
    // c. In the ring each file moves just once, but none is left to stay. Index 3 is one past the
    // last file.
    QTest::newRow("a file moves twice") << QList<int>{1, 0, 1, 2};
    QTest::newRow("a pair of one file") << QList<int>{1, 1};
    QTest::newRow("pairs in a ring") << QList<int>{0, 1, 1, 2, 2, 0};
    QTest::newRow("a file not in the plan") << QList<int>{1, 3};
}

void TestPlan::movesThatMakeNoTreesAreRefused()
{
    QFETCH(QList<int>, pairs);
    std::vector<PlanMove> moves;
    // The orders come out as 1, 3, 5, all different, so a refusal can only be due to the pairs
    // themselves.
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        moves.push_back(pair(pairs[i], pairs[i + 1], i + 1));
    Plan plan;
    QVERIFY(!plan.build(
        {fileNamed("a", {}, 1, 0), fileNamed("b", {}, 1, 1), fileNamed("c", {}, 1, 2)}, moves));
    // A refused build leaves the plan empty, not half filled.
    QVERIFY(plan.moves().empty());
}

// Files of the same bytes make a group of their own kind, shown after the
// look-alikes; least alike first, by the least alike pair of each group.
void TestPlan::groupsAndTheirOrder()
{
    ScratchFolder f;
    const QByteArray same = encode(pattern(66), "bmp");
    f.add("same1.bmp", same);
    f.add("same2.bmp", same);
    const QImage alike = pattern(67, QSize(90, 60));
    f.add("alike.bmp", encode(alike, "bmp"));
    // Quality 40 against 95 below gives the two look-alike groups a different amount of loss, so
    // their likeness may differ.
    f.add("alike.jpg", encode(alike, "jpeg", 40));
    f.add("close.bmp", encode(pattern(68, QSize(90, 60)), "bmp"));
    f.add("close.jpg", encode(pattern(68, QSize(90, 60)), "jpeg", 95));
    const Plan plan = planOf(f.root, f.fs);
    QCOMPARE(plan.groups().size(), size_t(3));
    const std::vector<int> order = plan.groupsLeastAlikeFirst();
    // The order holds indexes of groups, and a group holds the index of its staying file, so
    // getting to a name takes two steps.
    const auto stays = [&](int g) {
        return plan.files()[size_t(plan.groups()[size_t(g)].stays)].name;
    };
    QVERIFY(plan.groups()[size_t(order.back())].identical);
    QCOMPARE(stays(order.back()), QByteArray("same1.bmp"));
    QVERIFY(!plan.groups()[size_t(order[0])].identical &&
            !plan.groups()[size_t(order[1])].identical);
    const PlanMove &first = plan.moves()[size_t(plan.groups()[size_t(order[0])].moves.front())];
    const PlanMove &second = plan.moves()[size_t(plan.groups()[size_t(order[1])].moves.front())];
    // Compares two fractions without dividing, by multiplying crosswise: 139/144 comes before
    // 141/144 because 139 x 144 = 20016 is no more than 141 x 144 = 20304. Taking the front move
    // is enough, as each group here has a single pair.
    QVERIFY(first.agreedPoints * second.samplePoints <= second.agreedPoints * first.samplePoints);
    QVERIFY(plan.moves()[size_t(moveOf(plan, "same2.bmp"))].identical);
}

void TestPlan::firstTicks_data()
{
    // Most rows sit on one side or the other of a limit and keep the other values harmless, so a
    // wrong answer points to a single rule. The moved file is compared with one of 80 x 60.
    QTest::addColumn<QSize>("movedPixels");
    QTest::addColumn<int>("agreed"); // of 100
    QTest::addColumn<bool>("identical");
    QTest::addColumn<bool>("keptMoves");
    QTest::addColumn<int>("strictAgreed"); // of 100; -1 not known
    QTest::addColumn<int>("colours");      // apart; -1 not known
    QTest::addColumn<bool>("ticked");
    const QSize same(80, 60), wider(80, 45), rounded(41, 31);
    // Each of the other values would count against the pair here, but equal bytes outweigh them
    // all.
    QTest::newRow("same bytes, whatever else") << wider << 80 << true << true << 0 << 90 << true;
    // The strict count is 0 and the pair is still ticked: that count matters only when the kept
    // file is itself to move.
    QTest::newRow("90 %") << same << 90 << false << false << 0 << 0 << true;
    QTest::newRow("89 %") << same << 89 << false << false << 100 << 0 << false;
    QTest::newRow("other proportions") << wider << 100 << false << false << 100 << 0 << false;
    // Half of 80 x 60 would be 40 x 30. At 41 x 31 the ratio is 1.323 against 1.333, a difference
    // one pixel can cause, while 80 x 45 has 1.778.
    QTest::newRow("proportions off by rounding")
        << rounded << 100 << false << false << 100 << 0 << true;
    QTest::newRow("colours 6 apart") << same << 100 << false << false << 100 << 6 << true;
    QTest::newRow("colours 7 apart") << same << 100 << false << false << 100 << 7 << false;
    // A signal of -1 is not held against the pair, neither here nor for the strict count further
    // down.
    QTest::newRow("colours not known") << same << 100 << false << false << 100 << -1 << true;
    // When the kept file moves too, the limits are tighter: 97 % instead of 90 %, and 80 % by the
    // strict count. Both must be met, as the two rows after this one show.
    QTest::newRow("through a moving file, 97 %, 80 % strictly")
        << same << 97 << false << true << 80 << 0 << true;
    QTest::newRow("through a moving file, 96 %")
        << same << 96 << false << true << 100 << 0 << false;
    QTest::newRow("through a moving file, 79 % strictly")
        << same << 100 << false << true << 79 << 0 << false;
    QTest::newRow("through a moving file, strictly not known")
        << same << 97 << false << true << -1 << 0 << true;
    QTest::newRow("through a moving file, colours 7 apart")
        << same << 100 << false << true << 100 << 7 << false;
}

void TestPlan::firstTicks()
{
    QFETCH(QSize, movedPixels);
    QFETCH(int, agreed);
    QFETCH(bool, identical);
    QFETCH(bool, keptMoves);
    QFETCH(int, strictAgreed);
    QFETCH(int, colours);
    QFETCH(bool, ticked);
    std::vector<PlanFile> files{fileNamed("stays", {80, 60}, 50, 0),
                                fileNamed("middle", {80, 60}, 40, 1),
                                fileNamed("moves", movedPixels, 30, 2)};
    // The flag alone would contradict the files, so the two of the pair also get the same hash and
    // length.
    if (identical) {
        files[2].bytesHash = files[1].bytesHash;
        files[2].identity.size = files[1].identity.size;
    }
    // The second pair is the one under test. It goes either beside the middle file, which moves by
    // the first pair, or beside the one that stays. With 100 sample points, the agreed count reads
    // as a percentage.
    std::vector<PlanMove> moves{pair(1, 0, 1), pair(2, keptMoves ? 1 : 0, 2, agreed, 100)};
    moves[1].identical = identical;
    moves[1].pairSignals.strictAgreedPoints = strictAgreed;
    moves[1].pairSignals.colourDifference = colours;
    Plan plan;
    QVERIFY(plan.build(files, moves));
    // Whether the kept file moves is worked out from the other pairs and not set by hand, so the
    // row's premise is checked before its answer.
    QCOMPARE(plan.keptMoves(1), keptMoves);
    QCOMPARE(FirstTicks::ticked(plan, 1), ticked);
}

// Through a real run, fast walk and plain: a resized copy is ticked, while a
// greyscale version and a colour variant of the same brightness, which the
// run judges the same, are not.
void TestPlan::firstTicksTellColours_data()
{
    QTest::addColumn<bool>("plainWalk");
    QTest::newRow("fast walk") << false;
    QTest::newRow("plain walk") << true;
}

void TestPlan::firstTicksTellColours()
{
    QFETCH(bool, plainWalk);
    const auto [own, grey, opposite] = colourings();
    ScratchFolder f;
    f.add("picture.bmp", encode(own, "bmp"));
    // 160 x 120 is a 4:3 size made by smooth scaling, the kind of copy that should pass on both
    // proportions and colours.
    f.add("resized.bmp",
          encode(own.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "bmp"));
    f.add("grey.jpg", encode(grey, "jpg"));
    f.add("opposite.jpg", encode(opposite, "jpg"));
    ScanPolicy policy;
    policy.fastWalk = !plainWalk;
    const Plan plan = planOf(f.root, f.fs, {}, KeepRule::Bytes, policy);
    // Three moves for four files: the run itself takes all of them for one picture, so only the
    // ticks can hold the two recoloured ones back.
    QCOMPARE(plan.moves().size(), size_t(3));
    // The first entry spells out its type so that the list's element type can be deduced for the
    // other two.
    for (const auto &[name, ticked] : {std::pair<QByteArray, bool>{"resized.bmp", true},
                                       {"grey.jpg", false},
                                       {"opposite.jpg", false}}) {
        const PlanMove &move = plan.moves()[size_t(moveOf(plan, name))];
        // Both signals must really have been measured, by either walk. An unknown one counts as no
        // objection, so without this check a missing measurement would go unnoticed for the
        // resized copy.
        QVERIFY2(move.pairSignals.colourDifference >= 0 && move.pairSignals.strictAgreedPoints >= 0,
                 name.constData());
        // The tick is read from the plan as the recorder made it, which also shows that the first
        // ticks are applied without a separate call.
        QVERIFY2(move.chosen == ticked, name.constData());
    }
}

// Written and read back, a plan is the same plan: files, pairs, ticks,
// groups and the rule they are turned by.
void TestPlan::documentReadsBackAsWritten()
{
    ScratchFolder f;
    addThreePairs(f);
    // These two bytes are not valid UTF-8, so the name cannot stand in JSON as it is and has to
    // survive the document's own escape. The copied content puts the file into the group of c1.bmp
    // and c2.bmp.
    f.add("\x82\xa0.bmp", readFile(f.path("c2.bmp"))); // Shift-JIS, a third file of c
    // The rule is not the default one of planOf, so it reads back right only if the document
    // carries it.
    Plan plan = planOf(f.root, f.fs, {}, KeepRule::Pixels);
    // With one move unticked, the document has to hold both states of a tick.
    plan.setChosen(0, false);
    Plan read;
    const QByteArray document = PlanDocument::write(plan, true);
    // read() returns the reason for a refusal, so empty bytes mean that it succeeded.
    QCOMPARE(PlanDocument::read(document, read), QByteArray());
    QCOMPARE(read.folder, f.root);
    QCOMPARE(read.keepRule(), KeepRule::Pixels);
    QCOMPARE(movesOf(read), movesOf(plan));
    QCOMPARE(read.chosenCount(), plan.chosenCount());
    QCOMPARE(read.moves().size(), plan.moves().size());
    // Moves are matched by the name of the file that goes, because their indexes in the two plans
    // need not agree.
    for (const PlanMove &m : read.moves()) {
        const PlanMove &was =
            plan.moves()[size_t(moveOf(plan, read.files()[size_t(m.moved)].name))];
        QCOMPARE(m.chosen, was.chosen);
        QCOMPARE(m.agreedPoints, was.agreedPoints);
        QCOMPARE(m.identical, was.identical);
        const PlanFile &a = read.files()[size_t(m.moved)];
        const PlanFile &b = plan.files()[size_t(was.moved)];
        QVERIFY(samePlannedFile(a.identity, b.identity));
        QCOMPARE(a.bytesHash, b.bytesHash);
        QCOMPARE(a.pixels, b.pixels);
    }
    // Writing the plan read back must give the same bytes, which also covers what is in the
    // document but not compared one by one above.
    QCOMPARE(PlanDocument::write(read, true), document);
}

void TestPlan::damagedDocumentsAreRefused_data()
{
    // Each row changes one thing in a good document: from, to.
    QTest::addColumn<QByteArray>("from");
    // An ordinary row replaces the first place where "from" occurs. An empty "from" cuts the
    // document in half, and an empty "to" makes "from" the name of a rearrangement of whole
    // objects.
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("why"); // a part of the reason
    QTest::newRow("not JSON") << QByteArray("{") << QByteArray("[") << QByteArray("not a JSON");
    QTest::newRow("cut short") << QByteArray() << QByteArray("cut") << QByteArray("not a JSON");
    QTest::newRow("another schema") << QByteArray("tovix-plan/1") << QByteArray("tovix-plan/2")
                                    << QByteArray("not a plan of this version");
    // This and the next three rows change a name so that it is no longer a plain file of the
    // folder: two would lead out of it, one holds a NUL, and one is the holding folder's own name.
    QTest::newRow("a name with a slash")
        << QByteArray("\"a2.bmp\"") << QByteArray("\"../a2.bmp\"") << QByteArray("a path");
    QTest::newRow("a name of dots")
        << QByteArray("\"a2.bmp\"") << QByteArray("\"..\"") << QByteArray("a path");
    // Four backslashes here are two in the JSON text and one once it is parsed, so the reader sees
    // \x00 as the document's own escape and must check the name after undoing it.
    QTest::newRow("a NUL by its escape")
        << QByteArray("\"a2.bmp\"") << QByteArray("\"a2\\\\x00.bmp\"") << QByteArray("a path");
    QTest::newRow("Tovix_Temp itself")
        << QByteArray("\"a2.bmp\"") << QByteArray("\"Tovix_Temp\"") << QByteArray("a path");
    QTest::newRow("a bad escape") << QByteArray("\"a2.bmp\"") << QByteArray("\"a2\\\\xzz.bmp\"")
                                  << QByteArray("not a name");
    QTest::newRow("a relative folder")
        << QByteArray("\"folder\": \"/") << QByteArray("\"folder\": \"") << QByteArray("absolute");
    // The minus sign lands in front of the digits, so the length becomes a negative number and the
    // JSON stays well formed.
    QTest::newRow("a length out of range")
        << QByteArray("\"length\": ") << QByteArray("\"length\": -") << QByteArray("out of range");
    QTest::newRow("a fraction") << QByteArray("\"order\": 1") << QByteArray("\"order\": 1.5")
                                << QByteArray("whole number");
    QTest::newRow("a threshold out of range")
        << QByteArray("\"threshold\": 80") << QByteArray("\"threshold\": 101")
        << QByteArray("out of range");
    // The agreed points are left as they were and now exceed the single sample point.
    QTest::newRow("more points agreed than sampled")
        << QByteArray("\"samplePoints\": 144") << QByteArray("\"samplePoints\": 1")
        << QByteArray("out of range");
    // The 0 goes in front of the existing digits, which makes 17 of them where exactly 16 are
    // accepted.
    QTest::newRow("a short hash") << QByteArray("\"bytes\": \"") << QByteArray("\"bytes\": \"0")
                                  << QByteArray("16 hex digits");
    QTest::newRow("chosen as a word")
        << QByteArray("\"chosen\": true") << QByteArray("\"chosen\": \"yes\"")
        << QByteArray("true or false");
    QTest::newRow("one name, two files")
        << QByteArray("\"device\": ") << QByteArray("\"device\": 1") << QByteArray("two files");
    QTest::newRow("a file moving twice")
        << QByteArray("move twice") << QByteArray() << QByteArray("do not make groups");
    // Both numbers are valid by themselves. What is refused is that two moves claim the same place
    // in the run.
    QTest::newRow("two moves of one order")
        << QByteArray("\"order\": 2") << QByteArray("\"order\": 1") << QByteArray("one order");
    QTest::newRow("groups that are not their moves' own")
        << QByteArray("swap stays") << QByteArray() << QByteArray("groups are not");
    QTest::newRow("another rule") << QByteArray("\"keep\": \"bytes\"")
                                  << QByteArray("\"keep\": \"size\"") << QByteArray("keep is");
}

// A planted or damaged plan is refused as a whole, with the reason; the
// good one it was made from reads.
void TestPlan::damagedDocumentsAreRefused()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, why);
    ScratchFolder f;
    addThreePairs(f);
    const QByteArray good = PlanDocument::write(planOf(f.root, f.fs));
    Plan plan;
    // The undamaged document has to read first, so that a later refusal is due to the one change
    // made to it.
    QCOMPARE(PlanDocument::read(good, plan), QByteArray());
    QByteArray bad = good;
    if (from.isEmpty()) {
        // Half of a document leaves its outer object open, so it no longer parses.
        bad.truncate(bad.size() / 2);
    } else if (to.isEmpty()) {
        // Whole objects moved about, each of them sound.
        QJsonObject top = QJsonDocument::fromJson(good).object();
        QJsonArray groups = top.value("groups").toArray();
        QJsonObject first = groups[0].toObject(), second = groups[1].toObject();
        // Each group then names a staying file that exists in the plan but belongs to the other
        // group.
        if (from == "swap stays") {
            const QJsonValue stays = first.value("stays");
            first.insert("stays", second.value("stays"));
            second.insert("stays", stays);
        } else {
            QJsonObject again = first.value("moves").toArray()[0].toObject();
            // The copied move gets a number no other move has, so the refusal comes from the file
            // moving twice and not from a repeated order.
            again.insert("order", 99);
            QJsonArray moves = second.value("moves").toArray();
            moves.append(again);
            second.insert("moves", moves);
        }
        // Qt's JSON objects are values: first, second and groups are copies, and the changes reach
        // the document only by being put back at each level.
        groups[0] = first;
        groups[1] = second;
        top.insert("groups", groups);
        bad = QJsonDocument(top).toJson();
    } else {
        const qsizetype at = bad.indexOf(from);
        // If the text to replace were not there, the document would stay good and the row would
        // test nothing, so this stops the row and names the missing text.
        QVERIFY2(at >= 0, from.constData());
        bad.replace(at, from.size(), to);
    }
    Plan refused;
    const QByteArray reason = PlanDocument::read(bad, refused);
    // Checking the reason shows that the document was refused for the damage this row made and not
    // for some other cause.
    QVERIFY2(reason.contains(why), reason.constData());
    // Nothing of a refused document may remain in the plan, not even the parts that were read
    // before the damage.
    QVERIFY(refused.moves().empty());
}

// A plan names its folder by path and is for the folder it was made in:
// another folder at that path (moved away and replaced) is refused whole.
void TestPlan::applyRefusesAnotherFolder()
{
    ScratchFolder f;
    addThreePairs(f);
    Plan plan = planOf(f.root, f.fs);
    QVERIFY(::rename(f.root.constData(), (f.root + "-was").constData()) == 0);
    QVERIFY(::mkdir(f.root.constData(), 0755) == 0);
    // Hard links put the very same files, by inode and content, under the old path. What is left
    // to tell the two places apart is the folder itself.
    for (const QByteArray &name : namesIn(f.root + "-was"))
        QVERIFY(::link((f.root + "-was/" + name).constData(), f.path(name).constData()) == 0);
    const PlanApply::Report report = PlanApply::apply(plan, false, {}, f.fs);
    // The refusal is reported for the folder as a whole. There are no outcomes for single moves,
    // and no holding folder is made in the replacement.
    QVERIFY(report.otherFolder);
    QVERIFY(report.outcomes.isEmpty());
    QVERIFY(!exists(f.holding()));
    // The renamed folder lies outside f.root, so the test removes it itself.
    removeTree(f.root + "-was");
}

// No GUI application is created; images are encoded, scaled and compared in memory, without a
// display.
QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"
