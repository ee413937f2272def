#include "fixtures.h"
#include "folderlisting.h"
#include "recordinghost.h"
#include "scanengine.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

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

struct Outcome
{
    QStringList trace;
    QString summary;
    QList<QByteArray> left;
    QList<QByteArray> held;
};

// Runs the engine over a fresh copy of the mixed folder, listed in a fixed order.
Outcome runOnce(const ScanPolicy &policy, const CompareSettings &settings,
                std::function<void(RecordingHost &)> onYield = {})
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    fillMixedFolder(root);
    OrderedFileSystem fs;
    RecordingHost host;
    host.folder = dir.path();
    host.settings = settings;
    host.onYield = std::move(onYield);
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    engine.startTimer();
    engine.performRun();

    Outcome outcome;
    for (QString line : host.visibleTrace()) {
        // The elapsed time is the one thing allowed to differ.
        line.replace(QRegularExpression("\t[0-9.e+-]+\\(s\\)$"), "\t(time)(s)");
        outcome.trace << line.replace(dir.path(), "<folder>");
    }
    outcome.summary = outcome.trace.isEmpty() ? QString() : outcome.trace.last();
    outcome.left = namesIn(root);
    outcome.held = namesIn(joinPath(root, "Tovix_Temp"));
    return outcome;
}

CompareSettings withItti(int itti)
{
    CompareSettings s;
    s.itti = itti;
    return s;
}

} // namespace

class TestFastPath : public QObject
{
    Q_OBJECT
private slots:
    void sameTraceAsLiteralMode_data();
    void sameTraceAsLiteralMode();
    void fileChangedBeforeMoveIsJudgedAgain_data();
    void fileChangedBeforeMoveIsJudgedAgain();
};

void TestFastPath::sameTraceAsLiteralMode_data()
{
    QTest::addColumn<CompareSettings>("settings");
    QTest::addColumn<int>("stopAfterYields");
    QTest::newRow("defaults") << withItti(0) << 0;
    QTest::newRow("exact match") << withItti(1) << 0;
    QTest::newRow("strict") << CompareSettings{5, 3, 95, 0} << 0;
    QTest::newRow("stopped part-way") << withItti(0) << 9;
}

void TestFastPath::sameTraceAsLiteralMode()
{
    QFETCH(CompareSettings, settings);
    QFETCH(int, stopAfterYields);
    auto stopper = [stopAfterYields](RecordingHost &h) {
        // Counts draws, not waits, so both modes stop at the same place.
        if (stopAfterYields > 0 &&
            h.trace.filter(QRegularExpression("^canvas")).size() >= stopAfterYields)
            h.stop = true;
    };
    const Outcome literal = runOnce(ScanPolicy::literal(), settings, stopper);
    const Outcome fast = runOnce(ScanPolicy(), settings, stopper);
    const Outcome cachedOnly = runOnce(ScanPolicy{true, 0}, settings, stopper);
    QVERIFY(literal.trace.size() > 5);
    QCOMPARE(fast.trace, literal.trace);
    QCOMPARE(cachedOnly.trace, literal.trace);
    QCOMPARE(fast.left, literal.left);
    QCOMPARE(fast.held, literal.held);
    if (QTest::currentDataTag() == QByteArray("defaults")) {
        // The fixture is meant to exercise moves, collisions and failures.
        // The largest copy of "one" stays; every smaller copy, whatever its format, goes.
        QCOMPARE(literal.held, (QList<QByteArray>{"one-small.jpg", "one.gif", "one.jpg",
                                                  "two (2).bmp", "two.bmp"}));
        QVERIFY(literal.summary.contains("重複ファイル数\t4\r\nエラー数\t\t2"));
    }
}

void TestFastPath::fileChangedBeforeMoveIsJudgedAgain_data()
{
    QTest::addColumn<ScanPolicy>("policy");
    QTest::newRow("literal") << ScanPolicy::literal();
    QTest::newRow("fast") << ScanPolicy();
}

// The inner file is rewritten with another picture after it was drawn and
// before the pair's move: the move must not rest on the old picture.
void TestFastPath::fileChangedBeforeMoveIsJudgedAgain()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray picture = encode(pattern(31), "bmp");
    const QByteArray other = encode(pattern(32), "bmp");
    writeFile(joinPath(root, "a.bmp"), picture);
    writeFile(joinPath(root, "b.bmp"), picture);
    OrderedFileSystem fs;
    fs.order = {"a.bmp", "b.bmp"};
    RecordingHost host;
    host.folder = dir.path();
    bool rewritten = false;
    host.onYield = [&](RecordingHost &h) {
        if (!rewritten && h.trace.filter("caption 2 b.bmp").size() == 1 &&
            h.trace.filter(QRegularExpression("^canvas 2")).size() == 1) {
            rewritten = true;
            writeFile(joinPath(root, "b.bmp"), other + "changed");
        }
    };
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    engine.startTimer();
    engine.performRun();

    QVERIFY(rewritten);
    QCOMPARE(engine.DupCount(), 0);
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{});
    QCOMPARE(readFile(joinPath(root, "b.bmp")), other + "changed");
    // The new picture was drawn into slot 2 before the pair was judged again.
    QCOMPARE(host.trace.filter(QRegularExpression("^canvas 2")).size(), 2);
}

QTEST_GUILESS_MAIN(TestFastPath)
#include "tst_fastpath.moc"
