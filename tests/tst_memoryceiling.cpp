// SPDX-License-Identifier: GPL-3.0-or-later
// Runs beyond the memory a process may take: the budget follows the limits,
// a run at the finest step under an address-space limit smaller than its
// samples finishes with the moves of an unlimited run (through the command
// line and through the engine as the window drives it), and an allocation
// that fails ends the run with its box, its summary and exit status 1, the
// moves made before it kept and journaled.

#include "cli/clioutput.h"
#include "cli/scancommand.h"
#include "scan/files/folderlisting.h"
#include "scan/record/movejournal.h"
#include "scan/run/memorybudget.h"
#include "scan/run/scanengine.h"
#include "tests/support/childprocess.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/recordinghost.h"
#include "window/scanmessages.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>

using namespace tovix;

using namespace Fixtures;

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
// Room a limited child has beyond what it has mapped and its workers' stacks.
constexpr qint64 kHeadroom = 128 * kMiB;
// Too little for every file's samples at once (154 MB), enough for the rest
// of a run; without room for the workers' stacks either.
constexpr qint64 kTightHeadroom = -32 * kMiB;
// Enough small pictures that their samples at step 1 (about 62 KB a file)
// come to well over the headroom.
constexpr int kFiles = 2500;

qint64 mappedBytes()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return qint64(pages) * ::sysconf(_SC_PAGESIZE);
}

// Runs the job in a child whose standard output and error go into the pipe;
// with a headroom, under an address-space limit of what the child has mapped,
// the stacks of a worker per core and the headroom; with a negative one, of
// what it has mapped and that much more.
ChildProcess::Output inChild(qint64 headroom, const std::function<int()> &job)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // A crash shows as its signal, not as the test framework's handler,
        // which waits for a thread the child does not have.
        for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            ::signal(sig, SIG_DFL);
        ::dup2(channel[1], 1);
        ::dup2(channel[1], 2);
        if (headroom < 0) {
            const rlim_t limit = rlim_t(mappedBytes() - headroom);
            const struct rlimit address = {limit, limit};
            if (::setrlimit(RLIMIT_AS, &address) != 0)
                ::_exit(3);
        } else if (headroom > 0) {
            struct rlimit stack;
            ::getrlimit(RLIMIT_STACK, &stack);
            const qint64 stacks =
                qint64(QThread::idealThreadCount()) *
                (stack.rlim_cur == RLIM_INFINITY ? 8 * kMiB : qint64(stack.rlim_cur));
            const rlim_t limit = rlim_t(mappedBytes() + stacks + headroom);
            const struct rlimit address = {limit, limit};
            if (::setrlimit(RLIMIT_AS, &address) != 0)
                ::_exit(3);
        }
        int status = 0;
        try {
            status = job();
        } catch (const std::exception &e) {
            // Escaped the run: the test framework would catch it in the child.
            std::fprintf(stderr, "escaped: %s\n", e.what());
            status = 99;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    ::close(channel[1]);
    return ChildProcess::collect(child, channel[0]);
}

int exitStatus(const ChildProcess::Output &output)
{
    // An abort (134) or any other signal shows as -1.
    return WIFEXITED(output.status) ? WEXITSTATUS(output.status) : -1;
}

// kFiles small BMPs, one in five a copy of an earlier picture, one in 499 broken.
void fillFolder(const QByteArray &root)
{
    QRandomGenerator random(11);
    for (int i = 0; i < kFiles; ++i) {
        const int picture = i % 5 == 4 ? int(random.bounded(quint32(i))) : i;
        writeFile(joinPath(root, QByteArray::number(i) + ".bmp"),
                  i % 499 == 0
                      ? QByteArray("broken")
                      : encode(pattern(7000 + picture, QSize(12 + picture % 5, 9)), "bmp"));
    }
}

// The same files in another folder, by hard links.
void copyFolder(const QByteArray &from, const QByteArray &to)
{
    ::mkdir(to.constData(), 0755);
    for (const QByteArray &name : namesIn(from))
        ::link(joinPath(from, name).constData(), joinPath(to, name).constData());
}

QList<QByteArray> heldPictures(const QByteArray &root)
{
    QList<QByteArray> held;
    for (const QByteArray &name : namesIn(joinPath(root, "Tovix_Temp")))
        if (name.endsWith(".bmp"))
            held << name;
    return held;
}

CommandLine::ScanArguments finestStep(const QByteArray &folder)
{
    CommandLine::ScanArguments arguments;
    arguments.folder = folder;
    arguments.settings.step = 1;
    return arguments;
}

// The engine with a recording host, as the window drives it, at step 1: what
// the run did and showed, one line each, the elapsed time left out.
int engineRun(const QByteArray &folder, qint64 memoryBudget)
{
    RecordingHost host;
    host.folder = QFile::decodeName(folder);
    host.settings.step = 1;
    ScanEngine engine(host);
    ScanPolicy policy;
    policy.memoryBudget = memoryBudget;
    engine.setPolicy(policy);
    engine.startTimer();
    engine.performRun();
    QByteArray out;
    for (const RunRecord::Move &m : engine.record().moves)
        out += "move " + m.name + " same as " + m.sameAs + '\n';
    for (const RunRecord::Failure &f : engine.record().failures)
        out += "failure " + f.name + ' ' + QByteArray::number(f.number) + '\n';
    for (QString error : host.errors)
        out += "box " + error.replace(host.folder, "<folder>").left(60).toUtf8() + '\n';
    QString summary = host.messages.value(host.messages.size() - 1);
    out += "summary " + summary.remove(QRegularExpression("処理時間.*$")).toUtf8() + '\n';
    out += "passes " + QByteArray::number(engine.passes() > 1 ? 2 : 1) + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

// Runs out of memory on the run's thread at the progress after the given
// number of moves, as an allocation deep in the walk would.
class RunningOut : public ScanObserver
{
public:
    int movesBefore = 2;
    int moves = 0;
    bool toldEnd = false;
    void moveFinished(const MovePlan &, const MoveOutcome &outcome) override
    {
        moves += outcome.moved ? 1 : 0;
    }
    void progress(qint64, qint64) override
    {
        if (moves >= movesBefore)
            throw std::bad_alloc();
    }
    void runFinished(qint64, qint64, qint64, bool) override { toldEnd = true; }
};

} // namespace

class TestMemoryCeiling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void budgetIsAQuarterOfTheLeastLimit_data();
    void budgetIsAQuarterOfTheLeastLimit();
    void budgetFollowsTheAddressSpaceLimit();
    void commandLineRunWithinTheLimit();
    void engineRunWithinTheLimit();
    void allocationFailingMidRunKeepsItsMoves_data();
    void allocationFailingMidRunKeepsItsMoves();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    QByteArray m_pristine;
};

void TestMemoryCeiling::initTestCase()
{
    m_pristine = joinPath(QFile::encodeName(m_dir.path()), "pristine");
    ::mkdir(m_pristine.constData(), 0755);
    fillFolder(m_pristine);
}

void TestMemoryCeiling::cleanupTestCase()
{
    removeTree(QFile::encodeName(m_dir.path()));
}

void TestMemoryCeiling::budgetIsAQuarterOfTheLeastLimit_data()
{
    QTest::addColumn<qint64>("physical");
    QTest::addColumn<qint64>("cgroup");
    QTest::addColumn<qint64>("addressSpaceLeft");
    QTest::addColumn<qint64>("dataLeft");
    QTest::addColumn<qint64>("budget");
    const qint64 gib = 1024 * kMiB;
    QTest::newRow("nothing known") << -1ll << -1ll << -1ll << -1ll << gib;
    QTest::newRow("physical only") << 16 * gib << -1ll << -1ll << -1ll << 4 * gib;
    QTest::newRow("cgroup below physical") << 16 * gib << 2 * gib << -1ll << -1ll << gib / 2;
    QTest::newRow("cgroup above physical") << 8 * gib << 64 * gib << -1ll << -1ll << 2 * gib;
    QTest::newRow("address space") << 16 * gib << 2 * gib << 400 * kMiB << -1ll << 100 * kMiB;
    QTest::newRow("data") << 16 * gib << -1ll << 400 * kMiB << 200 * kMiB << 50 * kMiB;
    QTest::newRow("next to nothing left")
        << 16 * gib << -1ll << 0ll << -1ll << MemoryBudget::kFloor;
}

void TestMemoryCeiling::budgetIsAQuarterOfTheLeastLimit()
{
    QFETCH(qint64, physical);
    QFETCH(qint64, cgroup);
    QFETCH(qint64, addressSpaceLeft);
    QFETCH(qint64, dataLeft);
    QFETCH(qint64, budget);
    QCOMPARE(MemoryBudget::fromLimits({physical, cgroup, addressSpaceLeft, dataLeft}), budget);
}

// The machine's own limits as read; a child's address-space limit, less what
// it has mapped and its workers' stacks.
void TestMemoryCeiling::budgetFollowsTheAddressSpaceLimit()
{
    const MemoryBudget::Limits here = MemoryBudget::measured(0);
    QVERIFY(here.physical > 0);
    QVERIFY(here.cgroup == -1 || here.cgroup > 0);
    const ChildProcess::Output output = inChild(0, [] {
        const qint64 limit = mappedBytes() + 512 * kMiB;
        const struct rlimit address = {rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_AS, &address);
        const qint64 none = MemoryBudget::measured(0).addressSpaceLeft;
        const qint64 four = MemoryBudget::measured(4).addressSpaceLeft;
        std::printf("%lld %lld %lld", none, four, MemoryBudget::derived(0));
        return 0;
    });
    QVERIFY(output.succeeded());
    const QList<QByteArray> values = output.bytes.split(' ');
    QCOMPARE(values.size(), 3);
    const qint64 none = values[0].toLongLong();
    QVERIFY2(none > 500 * kMiB && none <= 512 * kMiB, values[0]);
    struct rlimit stack;
    ::getrlimit(RLIMIT_STACK, &stack);
    const qint64 stackSize = stack.rlim_cur == RLIM_INFINITY ? 8 * kMiB : qint64(stack.rlim_cur);
    QVERIFY(qAbs(none - 4 * stackSize - values[1].toLongLong()) < kMiB);
    QVERIFY(qAbs(values[2].toLongLong() - none / 4) < kMiB);
}

// `tovix scan --step 1` under a limit its samples alone would break: with the
// budget derived from the limit it takes passes and moves what an unlimited
// run moves; told to hold every file at once it runs out, says so on stderr
// and exits with 1, having moved nothing.
void TestMemoryCeiling::commandLineRunWithinTheLimit()
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    struct Case
    {
        const char *folder;
        qint64 headroom;
        qint64 memoryBudget;
    };
    QMap<QByteArray, ChildProcess::Output> outputs;
    for (const Case &c : {Case{"cli-free", 0, 0}, Case{"cli-limited", kHeadroom, 0},
                          Case{"cli-forced", kTightHeadroom, qint64(1) << 40}}) {
        const QByteArray folder = joinPath(root, c.folder);
        copyFolder(m_pristine, folder);
        outputs[c.folder] =
            inChild(c.headroom, [&] { return runScan(finestStep(folder), c.memoryBudget); });
    }
    const ChildProcess::Output &free = outputs["cli-free"];
    const ChildProcess::Output &limited = outputs["cli-limited"];
    const ChildProcess::Output &forced = outputs["cli-forced"];
    // Each broken file is a failure: exit status 1 either way.
    QCOMPARE(exitStatus(free), 1);
    QVERIFY2(free.bytes.contains(" moved, 6 errors"), free.bytes.right(300));
    QVERIFY2(exitStatus(limited) == 1, limited.bytes.right(600));
    QVERIFY2(limited.bytes.contains(" moved, 6 errors"), limited.bytes.right(300));
    const QList<QByteArray> held = heldPictures(joinPath(root, "cli-free"));
    QVERIFY(held.size() > 400);
    QCOMPARE(heldPictures(joinPath(root, "cli-limited")), held);
    QCOMPARE(namesIn(joinPath(root, "cli-limited")), namesIn(joinPath(root, "cli-free")));

    QVERIFY2(exitStatus(forced) == 1, forced.bytes.right(600));
    QVERIFY2(forced.bytes.contains("tovix: out of memory"), forced.bytes);
    QVERIFY2(forced.bytes.contains("0 moved, 1 errors"), forced.bytes);
    QCOMPARE(heldPictures(joinPath(root, "cli-forced")), QList<QByteArray>{});
}

// The same through the engine with a recording host, as the window runs it.
void TestMemoryCeiling::engineRunWithinTheLimit()
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    const QByteArray free = joinPath(root, "engine-free");
    const QByteArray limited = joinPath(root, "engine-limited");
    const QByteArray forced = joinPath(root, "engine-forced");
    for (const QByteArray &folder : {free, limited, forced})
        copyFolder(m_pristine, folder);
    const ChildProcess::Output freeRun = inChild(0, [&] { return engineRun(free, 0); });
    const ChildProcess::Output limitedRun =
        inChild(kHeadroom, [&] { return engineRun(limited, 0); });
    const ChildProcess::Output forcedRun =
        inChild(kTightHeadroom, [&] { return engineRun(forced, qint64(1) << 40); });
    QVERIFY(freeRun.succeeded());
    QVERIFY(limitedRun.succeeded());
    QVERIFY(forcedRun.succeeded());
    QVERIFY(freeRun.bytes.count("move ") > 400);
    QVERIFY(freeRun.bytes.endsWith("passes 1\n"));
    QVERIFY(limitedRun.bytes.endsWith("passes 2\n"));
    QCOMPARE(limitedRun.bytes.chopped(2), freeRun.bytes.chopped(2));
    QCOMPARE(heldPictures(limited), heldPictures(free));

    const QByteArray box = "box " + ScanMessages::outOfMemory().left(60).toUtf8() + '\n';
    QVERIFY2(forcedRun.bytes.startsWith(box), forcedRun.bytes);
    QVERIFY(forcedRun.bytes.contains("重複ファイル数\t0\r\nエラー数\t\t1"));
    QCOMPARE(heldPictures(forced), QList<QByteArray>{});
}

void TestMemoryCeiling::allocationFailingMidRunKeepsItsMoves_data()
{
    QTest::addColumn<ScanPolicy>("policy");
    QTest::newRow("fast") << ScanPolicy();
    QTest::newRow("fast, passes") << ScanPolicy{true, -1, false, nullptr, 0, 1};
    QTest::newRow("fast, no workers") << ScanPolicy{true, 0};
    QTest::newRow("literal") << ScanPolicy::literal();
}

// Out of memory after two moves: they stay in Tovix_Temp and on record, the
// journal's run is ended, the box and the summary are shown.
void TestMemoryCeiling::allocationFailingMidRunKeepsItsMoves()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    for (int i = 0; i < 8; ++i)
        writeFile(joinPath(root, QByteArray::number(i) + ".bmp"),
                  encode(pattern(300 + i / 2), "bmp") + QByteArray(i % 2, 'x'));
    OrderedFileSystem fs;
    RecordingHost host;
    host.folder = dir.path();
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    MoveJournal journal;
    RunningOut runningOut;
    engine.addObserver(&journal);
    engine.addObserver(&runningOut);
    engine.startTimer();
    engine.performRun();

    QVERIFY(engine.ranOutOfMemory());
    QCOMPARE(engine.DupCount(), 2);
    QCOMPARE(engine.ErrCount(), 1);
    QCOMPARE(host.errors, QStringList{ScanMessages::outOfMemory()});
    QVERIFY(host.messages.last().contains("重複ファイル数\t2\r\nエラー数\t\t1"));
    QVERIFY(runningOut.toldEnd);
    QCOMPARE(heldPictures(root).size(), 2);
    const JournalFormat::Content content = JournalFixtures::readJournal(root);
    QCOMPARE(content.runs.size(), 1);
    const JournalFormat::Run &run = content.runs.first();
    QVERIFY(run.ended);
    QVERIFY(!run.stopped);
    QCOMPARE(run.moved, 2);
    QCOMPARE(run.moves.size(), 2);
    for (const JournalFormat::Move &move : run.moves) {
        QCOMPARE(move.state, JournalFormat::Move::State::Moved);
        QVERIFY(heldPictures(root).contains(move.heldName));
    }
}

QTEST_GUILESS_MAIN(TestMemoryCeiling)
#include "tst_memoryceiling.moc"
