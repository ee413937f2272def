// SPDX-License-Identifier: GPL-3.0-or-later
// The store of earlier decodes as people meet it: written by one run of the
// program and read by the next, each its own process, from the command line
// and from the window. Whatever state the store is in, a run moves exactly
// what a run without it moves.

#include "scan/files/folderlisting.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"
#include "scan/store/decodestore.h"
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/programrun.h"
#include "tests/support/windowprobe.h"
#include "window/form1.h"
#include "window/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace tovix;

using namespace Fixtures;

namespace {

// How a run's files were had, as `scan --json` and the window's log say it.
struct Decodes
{
    qint64 fromStore = -1;
    qint64 byBytes = -1;
    qint64 decoded = -1;
};

struct ScanResult
{
    int status = -1;
    QStringList moves; // "moved <- kept", in the run's order
    Decodes decodes;
    QByteArray errors;
};

// A process of its own, with its store under that cache folder.
ProgramRun::Options withCacheHome(const QString &cacheHome)
{
    ProgramRun::Options options;
    options.environment.insert("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
    return options;
}

// `tovix scan -n --json FOLDER`, as a process of its own.
ScanResult scan(const QString &folder, const QString &cacheHome, bool noCache = false,
                const QString &workingFolder = QString())
{
    ProgramRun::Options options = withCacheHome(cacheHome);
    options.workingFolder = QFile::encodeName(workingFolder);
    QList<QByteArray> args{"scan", "-n", "--json"};
    if (noCache)
        args << "--no-cache";
    const ProgramRun::Result ran =
        ProgramRun::run(TOVIX_PROGRAM, args << QFile::encodeName(folder), options);
    ScanResult result;
    if (ran.timedOut)
        return result;
    result.status = ran.status;
    result.errors = ran.err;
    const QJsonObject report = QJsonDocument::fromJson(ran.out).object();
    for (const QJsonValue &move : report.value(QStringLiteral("moves")).toArray()) {
        const QJsonObject m = move.toObject();
        result.moves << m.value(QStringLiteral("moved"))
                                .toObject()
                                .value(QStringLiteral("name"))
                                .toString() +
                            QStringLiteral(" <- ") +
                            m.value(QStringLiteral("kept"))
                                .toObject()
                                .value(QStringLiteral("name"))
                                .toString();
    }
    const QJsonObject d = report.value(QStringLiteral("decodes")).toObject();
    result.decodes = {d.value(QStringLiteral("fromStore")).toInteger(-1),
                      d.value(QStringLiteral("fromStoreByBytes")).toInteger(-1),
                      d.value(QStringLiteral("decoded")).toInteger(-1)};
    return result;
}

// Ten pictures, each with a re-saved and a BMP copy, an unrelated one and a
// file that is no picture: 32 files.
constexpr int kFiles = 32;
void fillFolder(const QByteArray &root)
{
    for (int p = 0; p < 10; ++p) {
        const QImage picture = pattern(100 + p, QSize(90, 60));
        const QByteArray stem = joinPath(root, "p" + QByteArray::number(p));
        QVERIFY(writeFile(stem + ".jpg", encode(picture, "jpeg", 95)));
        QVERIFY(writeFile(stem + "-copy.jpg", encode(picture, "jpeg", 60)));
        QVERIFY(writeFile(stem + ".bmp", encode(picture, "bmp")));
    }
    QVERIFY(writeFile(joinPath(root, "other.gif"), encodeGif(pattern(7, QSize(50, 50)))));
    QVERIFY(writeFile(joinPath(root, "broken.jpg"), "not a picture at all"));
}

QByteArray storeFileIn(const QString &cacheHome)
{
    const QStringList stores =
        QDir(cacheHome + QStringLiteral("/tovix"))
            .entryList({QStringLiteral("*.store")}, QDir::Files | QDir::System);
    return stores.size() == 1 ? QFile::encodeName(cacheHome + QStringLiteral("/tovix/") + stores[0])
                              : QByteArray();
}

// The window's run, in a process of its own: the real window, its folder
// typed in and 開始 pressed, every box answered; what the engine logged of
// its decodes is on stderr.
int windowRun(const QString &folder, const QString &settingsFolder)
{
    MessageBoxWatcher boxes;
    Form1 form{SettingsStore(settingsFolder)};
    form.show();
    WindowProbe::typeFolder(form, folder);
    QTest::mouseClick(WindowProbe::control<QPushButton>(form, QStringLiteral("CmdStart")),
                      Qt::LeftButton);
    return boxes.boxes.isEmpty() ? 1 : 0;
}

Decodes windowRunInProcess(const QString &folder, const QString &cacheHome,
                           const QString &settingsFolder)
{
    ProgramRun::Options options = withCacheHome(cacheHome);
    options.environment.insert("QT_LOGGING_RULES", "tovix.decodes.info=true");
    const ProgramRun::Result ran = ProgramRun::run(
        QFile::encodeName(QCoreApplication::applicationFilePath()),
        {"--window-run", QFile::encodeName(folder), QFile::encodeName(settingsFolder)}, options);
    Decodes decodes;
    if (ran.status != 0)
        return decodes;
    static const QRegularExpression line(
        QStringLiteral("(\\d+) from the store unread, (\\d+) from the store after reading their "
                       "bytes, (\\d+) decoded"));
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(ran.err));
    if (m.hasMatch())
        decodes = {m.captured(1).toLongLong(), m.captured(2).toLongLong(),
                   m.captured(3).toLongLong()};
    return decodes;
}

} // namespace

class TestStoreProcesses : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondRunDecodesNothing();
    void windowRunTwice();
    void damagedStore_data();
    void damagedStore();
    void everyCutAndFlipOfAnotherProcesssStore();
    void relativeCacheHomeIgnored();

private:
    // Copies of a folder of settled files, and a cache of its own.
    void makeFolders(int count);
    QString freshFolder();
    QString freshCache() { return m_root.path() + QStringLiteral("/cache%1").arg(++m_made); }

    QTemporaryDir m_root;
    QString m_settled;
    QStringList m_folders;
    int m_made = 0;
};

void TestStoreProcesses::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_settled = m_root.path() + QStringLiteral("/settled");
    QVERIFY(QDir().mkpath(m_settled));
    fillFolder(QFile::encodeName(m_settled));
    makeFolders(16);
}

void TestStoreProcesses::makeFolders(int count)
{
    // Copies, not links: a link shares its inode, whose change time a rename
    // in one folder would set for all. Waiting out the settling time once
    // lets a first run keep every folder's files unflagged.
    for (int f = 0; f < count; ++f) {
        const QString folder = m_root.path() + QStringLiteral("/folder%1").arg(f);
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : QDir(m_settled).entryList(QDir::Files))
            QVERIFY(QFile::copy(m_settled + '/' + name, folder + '/' + name));
        m_folders << folder;
    }
    QTest::qSleep(int(DecodeStore::kSettleNs / 1000000) + 50);
}

QString TestStoreProcesses::freshFolder()
{
    return m_folders.isEmpty() ? QString() : m_folders.takeFirst();
}

void TestStoreProcesses::secondRunDecodesNothing()
{
    const QString folder = freshFolder();
    const QString cache = freshCache();
    const ScanResult reference = scan(folder, cache, true);
    QCOMPARE(reference.status, 1); // broken.jpg
    QVERIFY(reference.moves.size() >= 10);
    QCOMPARE(reference.decodes.decoded, qint64(kFiles));
    QVERIFY(storeFileIn(cache).isEmpty()); // --no-cache writes none

    const ScanResult first = scan(folder, cache);
    QCOMPARE(first.moves, reference.moves);
    QCOMPARE(first.decodes.decoded, qint64(kFiles));
    const ScanResult second = scan(folder, cache);
    QCOMPARE(second.moves, reference.moves);
    QCOMPARE(second.status, reference.status);
    QCOMPARE(second.decodes.decoded, 0);
    QCOMPARE(second.decodes.fromStore, qint64(kFiles));

    // Every file renamed: known by its bytes, none decoded, the same moves
    // under the new names.
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QVERIFY(QFile::rename(folder + '/' + name, folder + QStringLiteral("/r-") + name));
    const ScanResult renamed = scan(folder, cache);
    QCOMPARE(renamed.moves, scan(folder, cache, true).moves);
    QCOMPARE(renamed.decodes.decoded, 0);
    QCOMPARE(renamed.decodes.byBytes, qint64(kFiles));
}

void TestStoreProcesses::windowRunTwice()
{
    // The window moves: its second run sees what the first left, all of it
    // from the store the first process wrote.
    const QString folder = freshFolder();
    const QString cache = freshCache();
    const QString settings = freshCache();
    const Decodes first = windowRunInProcess(folder, cache, settings);
    QCOMPARE(first.decoded, qint64(kFiles));
    const qint64 left = QDir(folder).entryList(QDir::Files).size();
    QVERIFY(left < kFiles);
    const Decodes second = windowRunInProcess(folder, cache, settings);
    QCOMPARE(second.decoded, 0);
    QCOMPARE(second.fromStore, left);
}

void TestStoreProcesses::damagedStore_data()
{
    // What is done to the store, or to the folder, between two runs; and how
    // many files the second run must decode.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("decoded");
    for (const char *damage :
         {"cut short", "bit flipped", "huge count", "link", "fifo", "folder", "other user's"})
        QTest::newRow(damage) << QString::fromLatin1(damage) << kFiles;
    QTest::newRow("a file rewritten, times set back") << QStringLiteral("rewritten") << 1;
    QTest::newRow("the folder made anew") << QStringLiteral("folder made anew") << -1;
}

void TestStoreProcesses::damagedStore()
{
    QFETCH(QString, damage);
    QFETCH(int, decoded);
    QString folder = freshFolder();
    const QString cache = freshCache();
    QCOMPARE(scan(folder, cache).decodes.decoded, qint64(kFiles));
    const QByteArray store = storeFileIn(cache);
    QVERIFY(!store.isEmpty());
    const QByteArray whole = readFile(store);
    QVERIFY(whole.size() > 1000);

    if (damage == "cut short") {
        QVERIFY(writeFile(store, whole.left(whole.size() - 1)));
    } else if (damage == "bit flipped") {
        QByteArray bytes = whole;
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
        QVERIFY(writeFile(store, bytes));
    } else if (damage == "huge count") {
        QByteArray bytes = whole;
        bytes.replace(48, 4, QByteArray(4, char(0xff)));
        QVERIFY(writeFile(store, bytes));
    } else if (damage == "rewritten") {
        // Another picture of the same length, the times as they were.
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/p3.bmp"));
        const QByteArray other = encode(pattern(999, QSize(90, 60)), "bmp");
        QCOMPARE(other.size(), readFile(path).size());
        QVERIFY(rewriteKeepingTimes(path, other));
    } else if (damage == "folder made anew") {
        // Removed and made again, maybe on its old inode: its files are new
        // whatever their numbers.
        const QByteArray path = QFile::encodeName(folder);
        for (const QByteArray &name : namesIn(path))
            QCOMPARE(::unlink(joinPath(path, name).constData()), 0);
        QCOMPARE(::rmdir(path.constData()), 0);
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        fillFolder(path);
        QFile::remove(folder + QStringLiteral("/p5-copy.jpg"));
    } else {
        const QByteArray elsewhere = store + ".elsewhere";
        QVERIFY(writeFile(elsewhere, whole));
        QCOMPARE(::unlink(store.constData()), 0);
        if (damage == "link") {
            QCOMPARE(::symlink(elsewhere.constData(), store.constData()), 0);
        } else if (damage == "fifo") {
            QCOMPARE(::mkfifo(store.constData(), 0600), 0);
        } else if (damage == "folder") {
            QCOMPARE(::mkdir(store.constData(), 0700), 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QVERIFY(writeFile(store, whole));
            QCOMPARE(::chown(store.constData(), 65534, 65534), 0);
        }
    }
    const ScanResult warm = scan(folder, cache);
    QCOMPARE(warm.moves, scan(folder, cache, true).moves);
    if (decoded >= 0)
        QCOMPARE(warm.decodes.decoded, qint64(decoded));
    // Written anew as a whole store of our own, never through a link or into
    // a folder; the next run takes it.
    struct stat st;
    QCOMPARE(::lstat(store.constData(), &st), 0);
    if (damage == "folder")
        return;
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(scan(folder, cache).decodes.decoded, 0);
}

void TestStoreProcesses::everyCutAndFlipOfAnotherProcesssStore()
{
    // The bytes another process wrote: accepted whole here, refused cut at
    // any byte or with any one bit flipped.
    const QString folder = freshFolder();
    const QString cache = freshCache();
    QVERIFY(scan(folder, cache).status >= 0);
    const QByteArray whole = readFile(storeFileIn(cache));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    auto store =
        DecodeStore::forFolder(cache + QStringLiteral("/tovix"), fd, {10, PicSlots::kCanvasSide});
    ::close(fd);
    QVERIFY(store->decode(whole));
    for (qsizetype cut = 0; cut < whole.size(); ++cut)
        QVERIFY2(!store->decode(whole.left(cut)), qPrintable(QString::number(cut)));
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray flipped = whole;
        flipped[at] = char(flipped[at] ^ (1 << (at % 8)));
        QVERIFY2(!store->decode(flipped), qPrintable(QString::number(at)));
    }
    QVERIFY(store->decode(whole));
}

void TestStoreProcesses::relativeCacheHomeIgnored()
{
    // A relative XDG_CACHE_HOME does not count: the store goes to ~/.cache,
    // never under the folder the program was started in.
    const QString folder = freshFolder();
    const QString work = freshCache();
    const QString home = freshCache();
    QVERIFY(QDir().mkpath(work) && QDir().mkpath(home));
    ProgramRun::Options options = withCacheHome(QStringLiteral("relative/cache"));
    options.environment.insert("HOME", QFile::encodeName(home));
    options.workingFolder = QFile::encodeName(work);
    const ProgramRun::Result ran =
        ProgramRun::run(TOVIX_PROGRAM, {"scan", "-n", "-q", QFile::encodeName(folder)}, options);
    QVERIFY(!ran.timedOut);
    QVERIFY(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(!storeFileIn(home + QStringLiteral("/.cache")).isEmpty());
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--window-run") == 0) {
        QApplication app(argc, argv);
        const int status =
            windowRun(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        // As the program's exit does: the store is written once the run is done.
        ScanEngine::waitForWorkersToLeave(60000);
        return status;
    }
    QCoreApplication app(argc, argv);
    TestStoreProcesses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storeprocesses.moc"
