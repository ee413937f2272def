// SPDX-License-Identifier: GPL-3.0-or-later
// Restore: exactly what can be put back is, under its original name and with
// its bytes; nothing is ever replaced; a run killed at any step of a move
// leaves a journal from which the restore still finds the truth.

#include "scan/files/contentdigest.h"
#include "scan/files/diskname.h"
#include "scan/files/folderlisting.h"
#include "scan/files/folderlock.h"
#include "scan/record/movejournal.h"
#include "scan/record/restorer.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/scratchfolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovix;

using namespace Fixtures;
using namespace JournalFixtures;
using Result = QByteArray;

namespace {

enum class Route { Rename, Link, Copy, Placeholder };

void limitTo(FaultyFileSystem &fs, Route route)
{
    fs.noRenameNoReplace = route == Route::Link || route == Route::Placeholder;
    fs.noLinks = route == Route::Placeholder;
    fs.crossDevice = route == Route::Copy;
}

void addRoutes()
{
    QTest::addColumn<Route>("route");
    QTest::newRow("rename") << Route::Rename;
    QTest::newRow("hard link") << Route::Link;
    QTest::newRow("copy across file systems") << Route::Copy;
    QTest::newRow("copy where names are claimed first") << Route::Placeholder;
}

const QByteArray kShiftJis = "\x82\xa0.bmp";

using Folder = ScratchFolder;

QMap<QByteArray, Result> byName(const QList<Restorer::Outcome> &outcomes)
{
    QMap<QByteArray, Result> map;
    for (const Restorer::Outcome &outcome : outcomes)
        map.insert(outcome.move.name, verdict(outcome));
    return map;
}

QList<Restorer::Outcome> restoreAll(const QByteArray &root, FileSystem &fs)
{
    Restorer restorer(fs);
    if (!restorer.open(root).ready())
        return {};
    Restorer::Selection all;
    all.all = true;
    const QList<Restorer::Outcome> outcomes = restorer.restore(all);
    if (restorer.journalError())
        qWarning("the restore could not be recorded: %d", restorer.journalError());
    return outcomes;
}

QMap<QByteArray, QByteArray> withoutJournal(QMap<QByteArray, QByteArray> files)
{
    files.remove("Tovix_Temp/.tovix-journal");
    return files;
}

// The folder as it was before any run: an emptied Tovix_Temp left out too.
QMap<QByteArray, QByteArray> asBeforeRuns(const QByteArray &root)
{
    QMap<QByteArray, QByteArray> files = withoutJournal(snapshot(root));
    if (!files.contains("Tovix_Temp") ||
        std::none_of(files.keyBegin(), files.keyEnd(),
                     [](const QByteArray &name) { return name.startsWith("Tovix_Temp/"); }))
        files.remove("Tovix_Temp");
    return files;
}

// Another program saves a new version of a file the way most do: a new file
// renamed over the name.
void saveOver(const QByteArray &path, const QByteArray &content)
{
    QVERIFY(writeFile(path + ".saving", content));
    QCOMPARE(::rename((path + ".saving").constData(), path.constData()), 0);
}

// The journal rewritten line by line; a line edited to nothing goes.
void rewriteJournal(const QByteArray &root, const std::function<QByteArray(QByteArray)> &edit)
{
    const QByteArray path = joinPath(root, "Tovix_Temp/.tovix-journal");
    QByteArray text;
    for (const QByteArray &line : readFile(path).split('\n'))
        if (const QByteArray kept = edit(line); !kept.isEmpty())
            text += kept + '\n';
    QVERIFY(writeFile(path, text));
}

// b.bmp moves; a.bmp and c.bmp stay.
void fillThree(Folder &f)
{
    f.add("a.bmp", encode(pattern(41), "bmp") + "longer");
    f.add("b.bmp", encode(pattern(41), "bmp"));
    f.add("c.bmp", encode(pattern(42), "bmp"));
}

} // namespace

Q_DECLARE_METATYPE(Route)

class TestRestore : public QObject
{
    Q_OBJECT
private slots:
    void putsBackExactlyWhatCanBe_data() { addRoutes(); }
    void putsBackExactlyWhatCanBe();
    void everyMoveOfEveryRunGivesBackTheFolder_data() { addRoutes(); }
    void everyMoveOfEveryRunGivesBackTheFolder();
    void selectionByRunAndName();
    void killedDuringAMoveRestoreAgreesWithTheDisk_data() { addRoutes(); }
    void killedDuringAMoveRestoreAgreesWithTheDisk();
    void namesThatAreNotEntriesOfTheFolderAreRefused_data();
    void namesThatAreNotEntriesOfTheFolderAreRefused();
    void unfinishedCopyIsProvenOnlyByItsDigest_data();
    void unfinishedCopyIsProvenOnlyByItsDigest();
    void plantedJournalRestoresNothing_data();
    void plantedJournalRestoresNothing();
    void versionSavedInTovixTempDuringARestoreIsKept_data() { addRoutes(); }
    void versionSavedInTovixTempDuringARestoreIsKept();
    void copyOfAKilledRestoreIsRemovedUnderTheLock();
};

// Collisions in Tovix_Temp, a numbered original name, a name that is not
// UTF-8, a file changed in Tovix_Temp after the run and an original name
// taken again, on every way a file can be moved and put back.
void TestRestore::putsBackExactlyWhatCanBe()
{
    QFETCH(Route, route);
    Folder f;
    f.holdingHas("b.bmp", "from an earlier run");
    f.addPair("a.bmp", "b.bmp", 1);
    f.addPair("n.bmp", "n (2).bmp", 2);
    f.addPair("c.bmp", kShiftJis, 3);
    f.addPair("d.bmp", "e.bmp", 4);
    f.addPair("f.bmp", "g.bmp", 5);
    const auto before = snapshot(f.root);

    FaultyFileSystem fs;
    fs.order = f.fs.order;
    limitTo(fs, route);
    MoveJournal journal(fs);
    QCOMPARE(scan(f.root, fs, {&journal}).dupCount, 5);
    QCOMPARE(journal.error(), 0);
    QVERIFY(exists(f.path("Tovix_Temp/b (2).bmp")));

    const QByteArray changed = readFile(f.path("Tovix_Temp/e.bmp")) + "edited";
    QVERIFY(writeFile(f.path("Tovix_Temp/e.bmp"), changed));
    QVERIFY(writeFile(f.path("g.bmp"), "a new file under the old name"));
    const auto afterChanges = snapshot(f.root);

    const QMap<QByteArray, Result> expected = {
        {"b.bmp", Verdict::Restored},   {"n (2).bmp", Verdict::Restored},
        {kShiftJis, Verdict::Restored}, {"e.bmp", Verdict::Changed},
        {"g.bmp", Verdict::NameTaken},
    };
    QCOMPARE(byName(restoreAll(f.root, fs)), expected);

    // Back with their bytes; the changed file and the new one untouched.
    const auto now = snapshot(f.root);
    for (const QByteArray name : {"b.bmp", "n (2).bmp", kShiftJis.constData()})
        QCOMPARE(now.value(name), before.value(name));
    QCOMPARE(now.value("Tovix_Temp/b.bmp"), QByteArray("from an earlier run"));
    QCOMPARE(now.value("Tovix_Temp/e.bmp"), changed);
    QCOMPARE(now.value("g.bmp"), QByteArray("a new file under the old name"));
    QCOMPARE(now.value("Tovix_Temp/g.bmp"), afterChanges.value("Tovix_Temp/g.bmp"));
    QVERIFY(!now.contains("Tovix_Temp/b (2).bmp"));
    for (const QByteArray &name : now.keys())
        QVERIFY2(!name.contains(".part"), name.constData());

    // On record: a second restore does nothing more.
    const QMap<QByteArray, Result> again = {
        {"b.bmp", Verdict::AlreadyBack},   {"n (2).bmp", Verdict::AlreadyBack},
        {kShiftJis, Verdict::AlreadyBack}, {"e.bmp", Verdict::Changed},
        {"g.bmp", Verdict::NameTaken},
    };
    QCOMPARE(byName(restoreAll(f.root, fs)), again);
    QCOMPARE(snapshot(f.root), now);

    // Once the name is free again, that file goes back too.
    QCOMPARE(::unlink(f.path("g.bmp").constData()), 0);
    QCOMPARE(byName(restoreAll(f.root, fs)).value("g.bmp"), Verdict::Restored);
    QCOMPARE(readFile(f.path("g.bmp")), before.value("g.bmp"));
}

// Two runs, the second finding more, one move judged against a file that
// had itself just moved: restoring everything, newest first, gives back the
// folder exactly as it was.
void TestRestore::everyMoveOfEveryRunGivesBackTheFolder()
{
    QFETCH(Route, route);
    Folder f;
    f.holdingHas("x.bmp", "kept from before");
    const QByteArray one = encode(pattern(11), "bmp");
    f.add("p1.bmp", one); // the smallest, outer: moves first
    f.add("p2.bmp", one + "longer");
    f.add("p3.bmp", one + "longest"); // then judged against p1.bmp in Tovix_Temp
    f.add("x.bmp", encode(pattern(12), "bmp"));
    f.add("x copy.bmp", encode(pattern(12), "bmp")); // equal bytes: the exact run takes it
    f.addPair("y.bmp", "y2.bmp", 13);
    const auto before = snapshot(f.root);

    FaultyFileSystem fs;
    fs.order = f.fs.order;
    limitTo(fs, route);
    MoveJournal journal(fs);
    CompareSettings exact;
    exact.itti = 1;
    QCOMPARE(scan(f.root, fs, {&journal}, exact).dupCount, 1);
    MoveRecorder second;
    QCOMPARE(scan(f.root, fs, {&journal, &second}).dupCount, 3);
    QVERIFY(std::any_of(second.moves.cbegin(), second.moves.cend(),
                        [](const SeenMove &m) { return m.keptInHolding; }));
    QCOMPARE(readJournal(f.root).runs.size(), 2);

    const QList<Restorer::Outcome> outcomes = restoreAll(f.root, fs);
    QCOMPARE(outcomes.size(), 4);
    for (const Restorer::Outcome &outcome : outcomes)
        QCOMPARE(verdict(outcome), Verdict::Restored);
    QCOMPARE(withoutJournal(snapshot(f.root)), before);
}

void TestRestore::selectionByRunAndName()
{
    Folder f;
    f.addPair("a.bmp", "b.bmp", 21);
    f.addPair("c.bmp", kShiftJis, 22);
    OrderedFileSystem fs;
    fs.order = f.fs.order;
    MoveJournal journal;
    scan(f.root, fs, {&journal});
    f.addPair("e.bmp", "g.bmp", 23);
    fs.order = f.fs.order;
    scan(f.root, fs, {&journal});

    Restorer restorer;
    QCOMPARE(restorer.open(f.root), OpenOutcome());
    // The newest run by default; a name asked for is its bytes, never the
    // form the journal writes it in; a name of no journaled move is said to be so.
    QList<QByteArray> unmatched;
    QCOMPARE(byName(restorer.restore({}, &unmatched)),
             (QMap<QByteArray, Result>{{"g.bmp", Verdict::Restored}}));
    Restorer::Selection first;
    first.run = 1;
    first.names = {kShiftJis, "\\x82\\xa0.bmp", "nothing.bmp"};
    QCOMPARE(byName(restorer.restore(first, &unmatched)),
             (QMap<QByteArray, Result>{{kShiftJis, Verdict::Restored}}));
    QCOMPARE(unmatched, (QList<QByteArray>{"\\x82\\xa0.bmp", "nothing.bmp"}));
    QVERIFY(exists(f.path("Tovix_Temp/b.bmp")));
    QVERIFY(exists(f.path(kShiftJis)));
}

// The process ends before each file call from the first touch of Tovix_Temp
// to the end of the run, journal calls included. Whatever the disk holds
// then, the journal has the intent of any move that reached it, and a
// restore of everything puts the folder back as it was.
void TestRestore::killedDuringAMoveRestoreAgreesWithTheDisk()
{
    QFETCH(Route, route);
    int first = -1;
    int last = -1;
    {
        Folder dry;
        fillThree(dry);
        FaultyFileSystem fs;
        fs.order = dry.fs.order;
        limitTo(fs, route);
        MoveJournal journal(fs, FlushThread::Mode::Inline); // its flushes counted too
        QCOMPARE(scan(dry.root, fs, {&journal}).dupCount, 1);
        for (int i = 0; i < fs.journal.size(); ++i) {
            if (fs.journal.at(i).what.contains(dry.root + "/Tovix_Temp")) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
    }
    QVERIFY(first >= 0 && last > first);

    for (int killAt = first; killAt <= last; ++killAt) {
        const QByteArray where = "killed before call " + QByteArray::number(killAt);
        Folder f;
        fillThree(f);
        const auto before = snapshot(f.root);
        const pid_t child = ::fork();
        if (child == 0) {
            FaultyFileSystem fs;
            fs.order = f.fs.order;
            limitTo(fs, route);
            fs.killAt = killAt;
            MoveJournal journal(fs, FlushThread::Mode::Inline);
            scan(f.root, fs, {&journal});
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kKilledExitCode,
                 where.constData());

        const bool stillInFolder = readFile(f.path("b.bmp")) == before.value("b.bmp");
        const JournalFormat::Content content = readJournal(f.root);
        const bool intentOnRecord =
            !content.runs.isEmpty() && !content.runs.first().moves.isEmpty();
        QVERIFY2(stillInFolder || intentOnRecord, where.constData());

        FaultyFileSystem fs;
        limitTo(fs, route);
        const QList<Restorer::Outcome> outcomes = restoreAll(f.root, fs);
        const qsizetype restored =
            std::count_if(outcomes.cbegin(), outcomes.cend(), [](const Restorer::Outcome &o) {
                return verdict(o) == Verdict::Restored;
            });
        QByteArray told;
        for (const Restorer::Outcome &outcome : outcomes)
            told += " " + verdict(outcome) + " " + outcome.heldName;
        QVERIFY2(restored == (stillInFolder ? 0 : 1), (where + told).constData());
        for (const Restorer::Outcome &outcome : outcomes)
            QVERIFY2(verdict(outcome) == Verdict::Restored ||
                         verdict(outcome) == Verdict::NeverMoved,
                     where.constData());

        auto now = snapshot(f.root);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(now.value(it.key()) == it.value(), (where + ": " + it.key()).constData());
        for (const QByteArray &name : now.keys())
            QVERIFY2(name.startsWith("Tovix_Temp") || before.contains(name),
                     (where + ": left in the folder: " + name).constData());
    }
}

enum class Holds { Moved, Unfinished };

void TestRestore::namesThatAreNotEntriesOfTheFolderAreRefused_data()
{
    // Each move's name and held name as a hostile journal could give them,
    // with the file whose identity it records: without the refusal each of
    // these would act outside the folder or on a file not moved.
    QTest::addColumn<int>("holds");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("heldName");
    QTest::addColumn<QByteArray>("file"); // relative to the folder above the target folder
    const int moved = int(Holds::Moved);
    const int unfinished = int(Holds::Unfinished);
    QTest::newRow("held name in another folder")
        << moved << QByteArray("x.bmp") << QByteArray("../../outside/x.bmp")
        << QByteArray("outside/x.bmp");
    QTest::newRow("name above the folder")
        << moved << QByteArray("../above.bmp") << QByteArray("h.bmp")
        << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("absolute name") << moved << QByteArray("ABSOLUTE/outside/planted.bmp")
                                   << QByteArray("h.bmp") << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("name in a subfolder") << moved << QByteArray("sub/h.bmp") << QByteArray("h.bmp")
                                         << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("held name outside Tovix_Temp")
        << moved << QByteArray("renamed.bmp") << QByteArray("../in.bmp") << QByteArray("f/in.bmp");
    QTest::newRow("name with a NUL") << moved << QByteArray("h.bmp\0/../x", 12)
                                     << QByteArray("h.bmp") << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("name ..") << moved << QByteArray("..") << QByteArray("h.bmp")
                             << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("held name .") << moved << QByteArray("n.bmp") << QByteArray(".")
                                 << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("empty name") << moved << QByteArray() << QByteArray("h.bmp")
                                << QByteArray("f/Tovix_Temp/h.bmp");
    QTest::newRow("the journal itself")
        << moved << QByteArray("j.bmp") << QByteArray(".tovix-journal")
        << QByteArray("f/Tovix_Temp/.tovix-journal");
    QTest::newRow("unfinished, name above the folder")
        << unfinished << QByteArray("../in.bmp") << QByteArray() << QByteArray("f/in.bmp");
    QTest::newRow("unfinished, name in another folder")
        << unfinished << QByteArray("../../outside/x.bmp") << QByteArray()
        << QByteArray("outside/x.bmp");
}

// Whatever the journal's reader lets through, the restore itself acts only
// on entries directly in the folder and in its Tovix_Temp.
void TestRestore::namesThatAreNotEntriesOfTheFolderAreRefused()
{
    QFETCH(int, holds);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, heldName);
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray root = joinPath(base, "f");
    QCOMPARE(::mkdir(root.constData(), 0755), 0);
    QCOMPARE(::mkdir(joinPath(root, "Tovix_Temp").constData(), 0755), 0);
    QCOMPARE(::mkdir(joinPath(root, "sub").constData(), 0755), 0);
    QCOMPARE(::mkdir(joinPath(base, "outside").constData(), 0755), 0);
    QVERIFY(writeFile(joinPath(root, "Tovix_Temp/.tovix-journal"),
                      QByteArray(JournalFormat::kFirstLine) + "\n"));
    QVERIFY(writeFile(joinPath(root, "Tovix_Temp/h.bmp"), "held"));
    QVERIFY(writeFile(joinPath(root, "in.bmp"), "in the folder"));
    QVERIFY(writeFile(joinPath(base, "outside/x.bmp"), "another folder's"));
    name.replace("ABSOLUTE", base);

    JournalFormat::Move move;
    move.seq = 1;
    move.name = name;
    move.identity = identityOf(joinPath(base, file));
    QVERIFY(move.identity.isValid());
    if (Holds(holds) == Holds::Moved) {
        move.state = JournalFormat::Move::State::Moved;
        move.heldName = heldName;
        move.heldIdentity = move.identity;
    }
    const auto before = snapshot(base);
    const auto inFolder = snapshot(root);

    Restorer restorer;
    QCOMPARE(restorer.open(root), OpenOutcome());
    const Result result = verdict(restorer.restoreOne(1, move));
    QCOMPARE(snapshot(base), before);
    QCOMPARE(snapshot(root), inFolder);
    QCOMPARE(result, Verdict::BadName);
}

void TestRestore::unfinishedCopyIsProvenOnlyByItsDigest_data()
{
    QTest::addColumn<bool>("keepDigest");
    QTest::addColumn<Result>("expected");
    QTest::newRow("digest on record") << true << Verdict::Restored;
    QTest::newRow("journal without digests") << false << Verdict::Unproven;
}

// The copy route, its run killed once the original was removed and before
// the outcome was written: only a new file of the same length and time is in
// Tovix_Temp. The digest in the intent proves it is the copy; without one,
// nothing does, and it stays where it is.
void TestRestore::unfinishedCopyIsProvenOnlyByItsDigest()
{
    QFETCH(bool, keepDigest);
    QFETCH(Result, expected);
    Folder f;
    fillThree(f);
    const auto before = snapshot(f.root);
    FaultyFileSystem fs;
    fs.order = f.fs.order;
    limitTo(fs, Route::Copy);
    MoveJournal journal(fs);
    QCOMPARE(scan(f.root, fs, {&journal}).dupCount, 1);
    QVERIFY(ContentDigest::isDigest(readJournal(f.root).runs.first().moves.first().digest));
    rewriteJournal(f.root, [&](QByteArray line) {
        if (line.startsWith("moved\t"))
            return QByteArray();
        if (!line.startsWith("intent\t") || keepDigest)
            return line;
        QList<QByteArray> fields = line.split('\t');
        fields.removeIf([](const QByteArray &field) { return ContentDigest::isDigest(field); });
        return fields.join('\t');
    });

    const QList<Restorer::Outcome> outcomes = restoreAll(f.root, fs);
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(verdict(outcomes.first()), expected);
    QCOMPARE(outcomes.first().heldName, QByteArray("b.bmp"));
    if (expected == Verdict::Restored) {
        QCOMPARE(asBeforeRuns(f.root), before);
    } else {
        QVERIFY(!exists(f.path("b.bmp")));
        QCOMPARE(readFile(f.path("Tovix_Temp/b.bmp")), before.value("b.bmp"));
    }
}

void TestRestore::plantedJournalRestoresNothing_data()
{
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("no digest") << QByteArray();
    QTest::newRow("the digest of other bytes")
        << QByteArray("5d" + QByteArray(62, '0')); // well formed, of nothing here
}

// An archive unpacked into a folder brings its own Tovix_Temp, with a file
// and a journal whose unfinished intent gives that file's length and time
// and no real device or inode: the file only looks like a moved one.
void TestRestore::plantedJournalRestoresNothing()
{
    QFETCH(QByteArray, digest);
    Folder f;
    f.holdingHas("photo.jpg", "from the archive");
    const QByteArray planted = f.path("Tovix_Temp/photo.jpg");
    const FileIdentity seen = identityOf(planted);
    const FileIdentity faked{0, 0, seen.size, seen.modifiedNs, 0};
    CompareSettings settings;
    QVERIFY(writeFile(
        f.path("Tovix_Temp/.tovix-journal"),
        QByteArray(JournalFormat::kFirstLine) + "\n" +
            JournalFormat::runLine(1, "2026-01-01T00:00:00Z", 1, f.root, settings, 2) + "\n" +
            JournalFormat::intentLine(1, 1, "photo.jpg", faked, false, "other.jpg", seen.size,
                                      digest) +
            "\n"));
    const auto before = snapshot(f.root);

    const QList<Restorer::Outcome> outcomes = restoreAll(f.root, FileSystem::real());
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(verdict(outcomes.first()), Verdict::Unproven);
    QCOMPARE(outcomes.first().heldName, QByteArray("photo.jpg"));
    QCOMPARE(snapshot(f.root), before);
}

// Another program saves a new version of the moved file in Tovix_Temp (a
// new file renamed over its name) before any one file call of the restore
// from its look at that file on: the new version is never removed, and a
// restore that says so has put the moved file back. Only a single rename
// cannot look at what it moves: there the new version may be what comes
// back, whole.
void TestRestore::versionSavedInTovixTempDuringARestoreIsKept()
{
    QFETCH(Route, route);
    const QByteArray edited = "a new version saved in Tovix_Temp";
    const auto moveB = [&](Folder &f) {
        fillThree(f);
        FaultyFileSystem fs;
        fs.order = f.fs.order;
        limitTo(fs, route);
        MoveJournal journal(fs);
        QCOMPARE(scan(f.root, fs, {&journal}).dupCount, 1);
        QVERIFY(exists(f.path("Tovix_Temp/b.bmp")));
    };
    int first = -1;
    int last = -1;
    {
        Folder dry;
        moveB(dry);
        FaultyFileSystem fs;
        limitTo(fs, route);
        QCOMPARE(verdict(restoreAll(dry.root, fs).first()), Verdict::Restored);
        first = fs.find(FaultyFileSystem::Call::StatAt, "Tovix_Temp/b.bmp");
        last = int(fs.journal.size()) - 1;
    }
    QVERIFY(first >= 0);

    for (int at = first; at <= last; ++at) {
        const QByteArray where = "saved before call " + QByteArray::number(at);
        Folder f;
        moveB(f);
        const QByteArray original = f.path("Tovix_Temp/b.bmp");
        const QByteArray moved = readFile(original);
        FaultyFileSystem fs;
        limitTo(fs, route);
        fs.beforeCall = [&](int index) {
            if (index == at)
                saveOver(original, edited);
        };
        const QList<Restorer::Outcome> outcomes = restoreAll(f.root, fs);
        QVERIFY2(outcomes.size() == 1, where.constData());
        const Result result = verdict(outcomes.first());
        const auto now = snapshot(f.root);
        QVERIFY2(now.values().contains(edited), (where + ": the new version is gone").constData());
        QVERIFY2(result == Verdict::Restored || result == Verdict::Changed, where.constData());
        if (result == Verdict::Restored)
            QVERIFY2(now.value("b.bmp") == moved ||
                         (route == Route::Rename && now.value("b.bmp") == edited),
                     (where + ": b.bmp is not the moved file").constData());
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QVERIFY2(!it.key().endsWith(".part") && !it.key().endsWith(".moving"),
                     (where + ": left " + it.key()).constData());
    }
}

// A copy back from another file system, killed half-way: the next restore
// removes what it left, and only that, under the folder's lock.
void TestRestore::copyOfAKilledRestoreIsRemovedUnderTheLock()
{
    Folder f;
    fillThree(f);
    const auto before = snapshot(f.root);
    {
        FaultyFileSystem fs;
        fs.order = f.fs.order;
        limitTo(fs, Route::Copy);
        MoveJournal journal(fs);
        QCOMPARE(scan(f.root, fs, {&journal}).dupCount, 1);
    }
    FaultyFileSystem probe;
    limitTo(probe, Route::Copy);
    {
        Folder dry;
        fillThree(dry);
        FaultyFileSystem fs;
        fs.order = dry.fs.order;
        limitTo(fs, Route::Copy);
        MoveJournal journal(fs);
        scan(dry.root, fs, {&journal});
        restoreAll(dry.root, probe);
    }
    const int write = probe.find(FaultyFileSystem::Call::Write, "/.tovix-restore-");
    QVERIFY(write >= 0);
    const pid_t child = ::fork();
    if (child == 0) {
        FaultyFileSystem fs;
        limitTo(fs, Route::Copy);
        fs.killAt = write + 1;
        restoreAll(f.root, fs);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == FaultyFileSystem::kKilledExitCode);
    QList<QByteArray> left = namesIn(f.root);
    left.removeIf([](const QByteArray &name) {
        return !DiskName::isHidden(name, DiskName::Maker::Restore, DiskName::Use::Part);
    });
    QCOMPARE(left.size(), 1);

    // Names like it that are not exactly its pattern, or not regular files, stay.
    const QList<QByteArray> kept = {".tovix-1-2.part", ".tovix-restore-1-2.part.bmp",
                                    ".tovix-restore-x-2.part", ".tovix-restore-1-2.moving",
                                    "x.tovix-restore-1-2.part"};
    for (const QByteArray &name : kept)
        QVERIFY(writeFile(f.path(name), "bytes"));
    QCOMPARE(::mkdir(f.path(".tovix-restore-5-6.part").constData(), 0755), 0);
    QCOMPARE(::symlink("a.bmp", f.path(".tovix-restore-7-8.part").constData()), 0);

    {
        // Not while another holds the folder.
        const int fd = ::open(f.root.constData(), O_RDONLY | O_DIRECTORY);
        FolderLock other;
        QCOMPARE(other.acquire(FileSystem::real(), fd), OpenOutcome());
        Restorer blocked;
        QCOMPARE(blocked.open(f.root), OpenOutcome::busy());
        QVERIFY(exists(f.path(left.first())));
        ::close(fd);
    }
    FaultyFileSystem fs;
    limitTo(fs, Route::Copy);
    const QList<Restorer::Outcome> outcomes = restoreAll(f.root, fs);
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(verdict(outcomes.first()), Verdict::Restored);
    auto now = asBeforeRuns(f.root);
    for (const QByteArray &name : kept)
        QCOMPARE(now.take(name), QByteArray("bytes"));
    QCOMPARE(now.take(".tovix-restore-5-6.part"), QByteArray("<folder>"));
    QVERIFY(now.contains(".tovix-restore-7-8.part"));
    now.remove(".tovix-restore-7-8.part");
    QCOMPARE(now, before);
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
