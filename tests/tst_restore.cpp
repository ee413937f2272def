// Restore: exactly what can be put back is, under its original name and with
// its bytes; nothing is ever replaced; a run killed at any step of a move
// leaves a journal from which the restore still finds the truth.

#include "faultyfilesystem.h"
#include "fixtures.h"
#include "folderlisting.h"
#include "journalfixtures.h"
#include "movejournal.h"
#include "restorer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;
using namespace JournalFixtures;
using Result = Restorer::Result;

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

struct Folder
{
    QTemporaryDir dir;
    QByteArray root = QFile::encodeName(dir.path());
    QList<QByteArray> order;

    ~Folder() { removeTree(root); }
    QByteArray path(const QByteArray &name) const { return joinPath(root, name); }
    void add(const QByteArray &name, const QByteArray &content)
    {
        QVERIFY(writeFile(path(name), content));
        order << name;
    }
    // The picture of that seed, and a longer file of it that stays.
    void addPair(const QByteArray &stays, const QByteArray &moves, int seed)
    {
        const QByteArray content = encode(pattern(seed), "bmp");
        add(stays, content + "longer");
        add(moves, content);
    }
    void holdingHas(const QByteArray &name, const QByteArray &content)
    {
        ::mkdir(path("Tovix_Temp").constData(), 0755);
        QVERIFY(writeFile(path("Tovix_Temp/" + name), content));
    }
};

QMap<QByteArray, Result> byName(const QList<Restorer::Outcome> &outcomes)
{
    QMap<QByteArray, Result> map;
    for (const Restorer::Outcome &outcome : outcomes)
        map.insert(outcome.move.name, outcome.result);
    return map;
}

QList<Restorer::Outcome> restoreAll(const QByteArray &root, FileSystem &fs)
{
    Restorer restorer(fs);
    if (restorer.open(root) != 0)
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
    fs.order = f.order;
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
        {"b.bmp", Result::Restored}, {"n (2).bmp", Result::Restored}, {kShiftJis, Result::Restored},
        {"e.bmp", Result::Changed},  {"g.bmp", Result::NameTaken},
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
        {"b.bmp", Result::AlreadyRestored},   {"n (2).bmp", Result::AlreadyRestored},
        {kShiftJis, Result::AlreadyRestored}, {"e.bmp", Result::Changed},
        {"g.bmp", Result::NameTaken},
    };
    QCOMPARE(byName(restoreAll(f.root, fs)), again);
    QCOMPARE(snapshot(f.root), now);

    // Once the name is free again, that file goes back too.
    QCOMPARE(::unlink(f.path("g.bmp").constData()), 0);
    QCOMPARE(byName(restoreAll(f.root, fs)).value("g.bmp"), Result::Restored);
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
    fs.order = f.order;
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
        QCOMPARE(outcome.result, Result::Restored);
    QCOMPARE(withoutJournal(snapshot(f.root)), before);
}

void TestRestore::selectionByRunAndName()
{
    Folder f;
    f.addPair("a.bmp", "b.bmp", 21);
    f.addPair("c.bmp", kShiftJis, 22);
    OrderedFileSystem fs;
    fs.order = f.order;
    MoveJournal journal;
    scan(f.root, fs, {&journal});
    f.addPair("e.bmp", "g.bmp", 23);
    fs.order = f.order;
    scan(f.root, fs, {&journal});

    Restorer restorer;
    QCOMPARE(restorer.open(f.root), 0);
    // The newest run by default; a name asked for as bytes or as the journal
    // writes it; a name of no journaled move is said to be so.
    QList<QByteArray> unmatched;
    QCOMPARE(byName(restorer.restore({}, &unmatched)),
             (QMap<QByteArray, Result>{{"g.bmp", Result::Restored}}));
    Restorer::Selection first;
    first.run = 1;
    first.names = {"\\x82\\xa0.bmp", "nothing.bmp"};
    QCOMPARE(byName(restorer.restore(first, &unmatched)),
             (QMap<QByteArray, Result>{{kShiftJis, Result::Restored}}));
    QCOMPARE(unmatched, QList<QByteArray>{"nothing.bmp"});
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
    const auto fill = [](Folder &f) { // b.bmp moves
        f.add("a.bmp", encode(pattern(41), "bmp") + "longer");
        f.add("b.bmp", encode(pattern(41), "bmp"));
        f.add("c.bmp", encode(pattern(42), "bmp"));
    };
    int first = -1;
    int last = -1;
    {
        Folder dry;
        fill(dry);
        FaultyFileSystem fs;
        fs.order = dry.order;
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
        fill(f);
        const auto before = snapshot(f.root);
        const pid_t child = ::fork();
        if (child == 0) {
            FaultyFileSystem fs;
            fs.order = f.order;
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
            std::count_if(outcomes.cbegin(), outcomes.cend(),
                          [](const Restorer::Outcome &o) { return o.result == Result::Restored; });
        QByteArray told;
        for (const Restorer::Outcome &outcome : outcomes)
            told += " " + QByteArray::number(int(outcome.result)) + " " + outcome.heldName;
        QVERIFY2(restored == (stillInFolder ? 0 : 1), (where + told).constData());
        for (const Restorer::Outcome &outcome : outcomes)
            QVERIFY2(outcome.result == Result::Restored || outcome.result == Result::NeverMoved,
                     where.constData());

        auto now = snapshot(f.root);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(now.value(it.key()) == it.value(), (where + ": " + it.key()).constData());
        for (const QByteArray &name : now.keys())
            QVERIFY2(name.startsWith("Tovix_Temp") || before.contains(name),
                     (where + ": left in the folder: " + name).constData());
    }
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
