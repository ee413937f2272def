// SPDX-License-Identifier: GPL-3.0-or-later
// A journal is a record anyone who can write into the folder can plant (an
// unpacked archive brings one): review and restore of planted and damaged
// journals touch nothing outside the folder and its Tovix_Temp, act on no
// damaged line, and a new run still gets a valid id.

#include "scan/record/journalformat.h"
#include "scan/record/movejournal.h"
#include "scan/record/restorer.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/programrun.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace tovix;

using namespace Fixtures;
using JournalFormat::Move;

namespace {

// base/folder is scanned; base/beside and base/.config/autostart are where
// a planted name would lead.
struct Planted
{
    // Each path is built from the member above it, and members are initialised in the order they
    // are declared, so dir, base, root and holding must keep this order.
    QTemporaryDir dir;
    QByteArray base = QFile::encodeName(dir.path());
    QByteArray root = base + "/folder";
    QByteArray holding = root + "/Tovix_Temp";

    Planted()
    {
        // mkdir makes one level at a time, so each parent has to come before its child.
        QVERIFY(::mkdir(root.constData(), 0755) == 0 && ::mkdir(holding.constData(), 0755) == 0);
        QVERIFY(::mkdir((base + "/beside").constData(), 0755) == 0);
        QVERIFY(::mkdir((base + "/.config").constData(), 0755) == 0);
        QVERIFY(::mkdir((base + "/.config/autostart").constData(), 0755) == 0);
        QVERIFY(writeFile(base + "/beside/victim.bmp", "a file beside the folder"));
        QVERIFY(writeFile(base + "/outside.bmp", "a file in the parent"));
        // The restore test recognises this text in back.bmp, which proves that the held file
        // itself came back.
        QVERIFY(writeFile(holding + "/held.bmp", "a file in Tovix_Temp"));
        QVERIFY(writeFile(holding + "/evil.desktop", "[Desktop Entry]"));
        QVERIFY(writeFile(root + "/a.bmp", "a picture"));
    }
    // Runs before dir is destroyed, so base still exists when its tree is removed.
    ~Planted() { removeTree(base); }
    QByteArray journalPath() const { return holding + "/.tovix-journal"; }
    // Replaces the journal with the first line, a run with id 1 and the given lines, which must
    // bring their own newlines. Lines that name run 1 therefore have a run to belong to; an empty
    // argument leaves a run without moves.
    void plant(const QByteArray &lines)
    {
        QVERIFY(writeFile(journalPath(),
                          QByteArray(JournalFormat::kFirstLine) + "\n" +
                              JournalFormat::runLine(1, "2026-01-01T00:00:00Z", 1, "/", {}, 3) +
                              "\n" + lines));
    }
};

// Names, sizes, modification times and inodes of everything under base.
QMap<QString, QString> snapshot(const QByteArray &base)
{
    // Keyed by path, so two snapshots compare equal whatever order the directory walk took.
    QMap<QString, QString> found;
    // Hidden is needed for .config and .tovix-journal, which a plain listing would leave out.
    QDirIterator it(QFile::decodeName(base),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat describes a symbolic link itself; stat would describe its target and hide a
        // replaced link.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // Contents are not read: a rewrite shows as a new size or modification time, a replaced
        // file as a new inode. Folders are entries too, so a file created and removed again still
        // shows through its folder's modification time. Access times are left out because reading
        // is allowed.
        found.insert(path, QStringLiteral("%1 %2 %3.%4 %5")
                               .arg(st.st_mode)
                               .arg(st.st_size)
                               .arg(st.st_mtim.tv_sec)
                               .arg(st.st_mtim.tv_nsec)
                               .arg(st.st_ino));
    }
    return found;
}

// An intent line for run 1, the id plant() writes. Without a moved() line of the same seq it
// stands for an unfinished move.
QByteArray intent(qint64 seq, const QByteArray &name, const FileIdentity &id,
                  const QByteArray &kept = "a.bmp")
{
    return JournalFormat::intentLine(1, seq, name, id, false, kept, 9) + "\n";
}

// The outcome of the intent with the same seq; held is the name the file has in Tovix_Temp.
QByteArray moved(qint64 seq, const QByteArray &held, const FileIdentity &id)
{
    return JournalFormat::movedLine(1, seq, held, id) + "\n";
}

using Tovix = ProgramRun::Result;

Tovix runTovix(const QList<QByteArray> &args)
{
    return ProgramRun::run(TOVIX_PROGRAM, args);
}

} // namespace

// Each test builds its own Planted folder, puts a journal in it and lets the Restorer, a
// MoveJournal or the tovix program work on it. What happened is judged from the files, the journal
// read back or the program's output. No test relies on what another left behind.
class TestPlantedJournal : public QObject
{
    Q_OBJECT
private slots:
    void damagedLinesAreShownAndNeverActedOn_data();
    void damagedLinesAreShownAndNeverActedOn();
    void archiveJournalThroughTheProgram();
    void hugeIdsLeaveTheNextRunAValidOne_data();
    void hugeIdsLeaveTheNextRunAValidOne();
    void hardLinkedJournalIsNotAppendedTo();
    void reviewPrintsNoByteOfTheJournalRaw();
    void reviewPageNeverReplacesAFileNotItsOwn();
};

// Each row's journal holds one bad line beside a good move of held.bmp, which
// is the one thing restore may put back. `bad` is written with "%HELD%" for
// the identity of Tovix_Temp/held.bmp and "%VICTIM%" for that of the file
// beside the folder, so that a name taken as a path would find its file.
void TestPlantedJournal::damagedLinesAreShownAndNeverActedOn_data()
{
    // Selects which part of the journal takes the bad value; with raw, bad is a whole line of its
    // own.
    QTest::addColumn<QByteArray>("field"); // name, kept, held, failure, raw
    QTest::addColumn<QByteArray>("bad");
    // Each of these gives two rows, once as the original name and once as the held name, since a
    // restore uses both.
    for (const char *name : {"../beside/victim.bmp", "a/b", "", ".", "..", "ok.bmp\\x00../x",
                             "../.config/autostart/evil.desktop"}) {
        QTest::addRow("name %s", name) << QByteArray("name") << QByteArray(name);
        QTest::addRow("held %s", name) << QByteArray("held") << QByteArray(name);
    }
    // The temporary folder does not exist yet when the rows are made, so the test fills in %BASE%
    // later.
    QTest::newRow("name absolute") << QByteArray("name") << QByteArray("%BASE%/beside/victim.bmp");
    QTest::newRow("held absolute") << QByteArray("held") << QByteArray("%BASE%/beside/victim.bmp");
    // One byte more than the 255 a Linux file name may have.
    QTest::newRow("name of 256 bytes") << QByteArray("name") << QByteArray(256, 'n');
    QTest::newRow("kept ../x") << QByteArray("kept") << QByteArray("../beside/victim.bmp");
    QTest::newRow("kept empty") << QByteArray("kept") << QByteArray();
    QTest::newRow("failure ../x") << QByteArray("failure") << QByteArray("../beside/victim.bmp");
    QTest::newRow("failure \\x00") << QByteArray("failure") << QByteArray("a\\x00b");
    // Twenty digits, more than a qint64 can hold, so the number cannot even be converted.
    QTest::newRow("seq past the limit")
        << QByteArray("raw")
        << QByteArray("intent\t1\t99999999999999999999\tz.bmp\t0\t0\t0\t0"
                      "\tfolder\ta.bmp\t1");
    // This one does fit a qint64, so a reader that checked only the conversion would accept it.
    QTest::newRow("seq INT64_MAX") << QByteArray("raw")
                                   << QByteArray("intent\t1\t9223372036854775807\tz.bmp\t0\t0\t0\t0"
                                                 "\tfolder\ta.bmp\t1");
    QTest::newRow("seq negative") << QByteArray("raw")
                                  << QByteArray(
                                         "intent\t1\t-3\tz.bmp\t0\t0\t0\t0\tfolder\ta.bmp\t1");
    QTest::newRow("line of 40,000 bytes") << QByteArray("raw") << QByteArray(40000, 'x');
    // Well formed in itself, but run 1 holds only move 1, so there is no move 77 to mark as
    // restored.
    QTest::newRow("restored, unknown move")
        << QByteArray("raw") << QByteArray("restored\t1\t77\t2026-01-01T00:00:00Z");
    QTest::newRow("restored, unknown run")
        << QByteArray("raw") << QByteArray("restored\t5\t1\t2026-01-01T00:00:00Z");
}

void TestPlantedJournal::damagedLinesAreShownAndNeverActedOn()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, bad);
    Planted p;
    bad.replace("%BASE%", p.base);
    if (field != "raw")
        QVERIFY(JournalFormat::unescapeName(QByteArray(bad), bad)); // "\\x00" as a NUL
    const FileIdentity held = JournalFixtures::identityOf(p.holding + "/held.bmp");
    const FileIdentity victim = JournalFixtures::identityOf(p.base + "/beside/victim.bmp");
    QByteArray lines = intent(1, "back.bmp", held) + moved(1, "held.bmp", held);
    if (field == "name")
        lines += intent(2, bad, victim) +
                 moved(2, "evil.desktop", JournalFixtures::identityOf(p.holding + "/evil.desktop"));
    else if (field == "held")
        lines += intent(2, "taken.bmp", victim) + moved(2, bad, victim);
    else if (field == "kept")
        lines += intent(2, "evil.desktop", {}, bad);
    else if (field == "failure")
        lines += JournalFormat::failureLine(1, bad, 481) + "\n";
    else
        lines += bad + "\n";
    p.plant(lines);

    JournalFormat::Content content = JournalFixtures::readJournal(p.root);
    // A bad intent makes its outcome a line of a move not on record.
    const int skipped = field == "name" ? 2 : 1;
    QCOMPARE(content.skippedLines, skipped);
    QCOMPARE(content.runs.size(), 1);
    const JournalFormat::Run &run = content.runs.first();
    const bool ofNoRun = bad.startsWith("restored\t5") || bad.size() > 20000;
    QCOMPARE(run.damagedLines, ofNoRun ? 0 : skipped);
    for (const Move &move : run.moves)
        QVERIFY(JournalFormat::isSingleName(move.name) &&
                JournalFormat::isSingleName(move.keptName) &&
                (move.state != Move::State::Moved || JournalFormat::isSingleName(move.heldName)));
    QVERIFY(run.failures.isEmpty());

    // Everything but what the good move puts back stays as it was: the
    // parent, the folder beside it, and the folder itself.
    auto before = snapshot(p.base);
    Restorer restorer;
    QCOMPARE(restorer.open(p.root), OpenOutcome());
    QList<Restorer::Outcome> outcomes = restorer.restore({0, true, {}});
    QCOMPARE(outcomes.size(), run.moves.size());
    int restored = 0;
    for (const Restorer::Outcome &o : outcomes)
        restored += o.restored;
    QCOMPARE(restored, 1);
    QVERIFY(readFile(p.root + "/back.bmp") == "a file in Tovix_Temp");
    auto after = snapshot(p.base);
    for (const QString &changed :
         {QFile::decodeName(p.root), QFile::decodeName(p.holding),
          QFile::decodeName(p.holding + "/held.bmp"), QFile::decodeName(p.root + "/back.bmp"),
          QFile::decodeName(p.journalPath())}) {
        before.remove(changed);
        after.remove(changed);
    }
    QCOMPARE(after, before);
}

// An unpacked archive's journal, through the program: an unfinished move of
// a name that leads out of the folder, with device and inode 0.
void TestPlantedJournal::archiveJournalThroughTheProgram()
{
    Planted p;
    p.plant("intent\t1\t1\t../.config/autostart/evil.desktop\t0\t0\t15\t0\tfolder\ta.bmp\t9\n"
            "intent\t1\t2\t..\\x2f.config\\x2fautostart\\x2fevil.desktop\t0\t0\t15\t0\theld"
            "\tevil.desktop\t-1\n");
    const auto before = snapshot(p.base);
    const Tovix review = runTovix({"review", p.root});
    QCOMPARE(review.status, 0);
    QVERIFY2(review.err.contains("2 damaged lines"), review.err.constData());
    QVERIFY2(!review.out.contains("evil"), review.out.constData());
    const Tovix restore = runTovix({"restore", p.root, "--all"});
    QVERIFY2(!restore.out.contains("evil"), restore.out.constData());
    QCOMPARE(snapshot(p.base), before);
    QVERIFY(!QFile::exists(QFile::decodeName(p.base + "/.config/autostart/evil.desktop")));
}

void TestPlantedJournal::hugeIdsLeaveTheNextRunAValidOne_data()
{
    QTest::addColumn<QByteArray>("runs");
    QTest::addColumn<qint64>("nextId");
    QTest::addColumn<int>("error");
    // The id is text, so that a number no qint64 holds can be written too.
    const auto run = [](const QByteArray &id) {
        return "run\t" + id + "\t2026-01-01T00:00:00Z\t1\t/\t0\t0\t0\t0\t3\n";
    };
    // An id beyond the limit is ignored rather than counted on from: alone it leaves 1 as the next
    // id, after run 4 it leaves 5.
    QTest::newRow("INT64_MAX") << run("9223372036854775807") << qint64(1) << 0;
    QTest::newRow("past INT64_MAX") << run("99999999999999999999") << qint64(1) << 0;
    QTest::newRow("INT64_MAX after 4") << run("4") + run("9223372036854775807") << qint64(5) << 0;
    // The largest id is itself valid but has no successor, so the journal reports EOVERFLOW and
    // the run gets id 0.
    QTest::newRow("the largest") << run(QByteArray::number(JournalFormat::kMaxId)) << qint64(0)
                                 << EOVERFLOW;
    // Cutting three bytes takes the last tab, the 3 and the newline. The incomplete run 7 does not
    // count, so the next id after 6 is 7 again.
    QTest::newRow("the last, cut short") << run("6") + run("7").chopped(3) << qint64(7) << 0;
    // Run 8 must still be found behind a line of 200,000 bytes, which gives 9.
    QTest::newRow("long lines after") << run("8") + QByteArray(200000, 'y') + "\n"
                                      << qint64(9) << 0;
}

void TestPlantedJournal::hugeIdsLeaveTheNextRunAValidOne()
{
    QFETCH(QByteArray, runs);
    QFETCH(qint64, nextId);
    QFETCH(int, error);
    Planted p;
    // Two equal pictures give the scan exactly one duplicate to move, and so one move to journal.
    QVERIFY(writeFile(p.root + "/b.bmp", encode(pattern(3), "bmp")));
    QVERIFY(writeFile(p.root + "/c.bmp", encode(pattern(3), "bmp")));
    QVERIFY(writeFile(p.journalPath(), QByteArray(JournalFormat::kFirstLine) + "\n" + runs));
    MoveJournal journal;
    OrderedFileSystem fs;
    const JournalFixtures::RunResult result = JournalFixtures::scan(p.root, fs, {&journal});
    QCOMPARE(result.dupCount, 1); // moved either way
    QCOMPARE(journal.error(), error);
    QCOMPARE(journal.runId(), nextId);
    // After an error there is no new run to read back; the moved duplicate is all that is checked.
    if (!error) {
        const JournalFormat::Content content = JournalFixtures::readJournal(p.root);
        QCOMPARE(content.runs.last().id, nextId);
        QCOMPARE(content.runs.last().moves.size(), 1);
    }
}

// The journal's lines would go to its other name, which could be anywhere:
// the run goes on without it, as when it is a symbolic link.
void TestPlantedJournal::hardLinkedJournalIsNotAppendedTo()
{
    Planted p;
    p.plant({});
    QCOMPARE(::link(p.journalPath().constData(), (p.base + "/beside/linked").constData()), 0);
    QVERIFY(writeFile(p.root + "/b.bmp", encode(pattern(3), "bmp")));
    QVERIFY(writeFile(p.root + "/c.bmp", encode(pattern(3), "bmp")));
    const QByteArray before = readFile(p.journalPath());
    MoveJournal journal;
    OrderedFileSystem fs;
    QCOMPARE(JournalFixtures::scan(p.root, fs, {&journal}).dupCount, 1);
    QCOMPARE(journal.error(), EMLINK);
    QCOMPARE(readFile(p.base + "/beside/linked"), before);
    Restorer restorer;
    QCOMPARE(restorer.open(p.root), OpenOutcome::failed(EMLINK));
}

// Nothing from the file reaches the terminal as it is: times not in the
// journal's form are escaped, and so are the C1 controls of UTF-8.
void TestPlantedJournal::reviewPrintsNoByteOfTheJournalRaw()
{
    Planted p;
    const FileIdentity held = JournalFixtures::identityOf(p.holding + "/held.bmp");
    QVERIFY(writeFile(p.journalPath(),
                      QByteArray(JournalFormat::kFirstLine) +
                          "\nrun\t1\t\x1b]0;owned\x07\x1b[2J\t1\t/\t0\t0\t0\t0\t3\n" +
                          intent(1,
                                 "c1\xc2\x9b"
                                 "31m.bmp",
                                 held) +
                          moved(1, "held.bmp", held) + "restored\t1\t1\t2026\x1b[31m\n"));
    for (const QList<QByteArray> &args :
         {QList<QByteArray>{"review", p.root}, QList<QByteArray>{"restore", p.root, "--all"}}) {
        const Tovix out = runTovix(args);
        for (const QByteArray &text : {out.out, out.err}) {
            QVERIFY2(!text.contains('\x1b') && !text.contains('\x07') && !text.contains("\xc2\x9b"),
                     text.constData());
        }
        QVERIFY2(args.first() != "review" || out.out.contains("\\x1b]0;owned\\x07"),
                 out.out.constData());
    }
}

// The page goes only where no picture and no journal is, and only over a page
// of its own.
void TestPlantedJournal::reviewPageNeverReplacesAFileNotItsOwn()
{
    Planted p;
    p.plant({});
    const QByteArray page = p.base + "/beside/page.html";
    for (const QByteArray &target :
         {p.root + "/a.bmp", p.root + "/new.html", p.journalPath(), p.holding + "/new.html",
          p.base + "/beside/victim.bmp", p.base + "/beside/link.html"}) {
        if (target.endsWith("link.html"))
            QCOMPARE(::symlink("victim.bmp", target.constData()), 0);
        const auto withLink = snapshot(p.base);
        const Tovix review = runTovix({"review", p.root, "--html", target});
        QVERIFY2(review.status == 1 && review.err.contains("cannot write"), target.constData());
        QCOMPARE(snapshot(p.base), withLink);
    }
    QVERIFY(::unlink((p.base + "/beside/link.html").constData()) == 0);

    QCOMPARE(runTovix({"review", p.root, "--html", page}).status, 0);
    QVERIFY(readFile(page).contains("Moves in"));
    QCOMPARE(runTovix({"review", p.root, "--html", page}).status, 0); // over its own page
    QVERIFY(
        QDir(QFile::decodeName(p.base + "/beside")).entryList(QDir::Hidden | QDir::Files).size() ==
        2);
}

// Needs no display: the test runs under a QCoreApplication.
QTEST_GUILESS_MAIN(TestPlantedJournal)
#include "tst_plantedjournal.moc"
