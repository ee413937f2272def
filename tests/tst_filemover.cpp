// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/diskname.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

using namespace tovix;

using namespace Fixtures;

namespace {

using Call = FaultyFileSystem::Call;

// A moment of a move at which another program acts, once.
enum class Moment {
    RenameInHolding, // the copy has its name
    LinkIntoHolding,
    RenameInSource, // the original has been renamed aside
    UnlinkInSource, // just before the original is removed
};

// A folder with a.jpg.
struct SourceFolder
{
    QTemporaryDir dir;
    QByteArray root = QFile::encodeName(dir.path());
    QByteArray content = encode(pattern(1), "jpeg");

    SourceFolder() { writeFile(path("a.jpg"), content); }
    QByteArray path(const QByteArray &name) const { return joinPath(root, name); }
    QByteArray holding() const { return path("Tovix_Temp"); }

    // The action is run once, at that moment of a move from this folder.
    void actAt(FaultyFileSystem &fs, Moment moment, const std::function<void()> &action) const
    {
        const QByteArray inSource = root + "/*";
        const QByteArray inHolding = holding() + "/*";
        switch (moment) {
        case Moment::RenameInHolding:
            fs.rule(Call::RenameNoReplace, inHolding, inHolding).once().after(action);
            break;
        case Moment::LinkIntoHolding:
            fs.rule(Call::LinkAt, inSource, inHolding).once().after(action);
            break;
        case Moment::RenameInSource:
            fs.rule(Call::RenameNoReplace, inSource, inSource).once().after(action);
            break;
        case Moment::UnlinkInSource:
            fs.rule(Call::UnlinkAt, inSource).once().before([action](const QByteArray &) {
                action();
            });
            break;
        }
    }
};

} // namespace

class TestFileMover : public QObject
{
    Q_OBJECT
private slots:
    void numberedName_data();
    void numberedName();
    void eachWayMovesWithoutReplacing_data();
    void eachWayMovesWithoutReplacing();
    void refusedSourceDeleteLeavesFolderAsItWas_data();
    void refusedSourceDeleteLeavesFolderAsItWas();
    void sourceMovedByAnotherRunIsNotCounted_data();
    void sourceMovedByAnotherRunIsNotCounted();
    void versionSavedDuringRemovalIsKept_data();
    void versionSavedDuringRemovalIsKept();
    void staleParts();
};

void TestFileMover::numberedName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("numbered");
    QTest::newRow("first keeps the name") << QByteArray("a.jpg") << 1 << QByteArray("a.jpg");
    QTest::newRow("second") << QByteArray("a.jpg") << 2 << QByteArray("a (2).jpg");
    QTest::newRow("last dot") << QByteArray("a.b.GIF") << 12 << QByteArray("a.b (12).GIF");
    QTest::newRow("only an extension") << QByteArray(".bmp") << 2 << QByteArray(" (2).bmp");
    QTest::newRow("255 bytes") << QByteArray(251, 'x') + ".jpg" << 2
                               << QByteArray(247, 'x') + " (2).jpg";
    // 3-byte UTF-8 characters: the cut never splits one.
    QTest::newRow("cut at a character") << QByteArray("あ").repeated(83) + ".jpg" << 2
                                        << QByteArray("あ").repeated(82) + " (2).jpg";
}

void TestFileMover::numberedName()
{
    QFETCH(QByteArray, name);
    QFETCH(int, n);
    QFETCH(QByteArray, numbered);
    QCOMPARE(DiskName::numbered(name, n), numbered);
    QVERIFY(DiskName::numbered(name, n).size() <= 255);
}

void TestFileMover::eachWayMovesWithoutReplacing_data()
{
    // What the file system lacks, to drive each way of moving.
    QTest::addColumn<bool>("noRenameNoReplace");
    QTest::addColumn<bool>("noLinks");
    QTest::addColumn<bool>("crossDevice");
    QTest::newRow("rename without replace") << false << false << false;
    QTest::newRow("no noreplace rename: hard link") << true << false << false;
    QTest::newRow("another file system: copy") << false << false << true;
    QTest::newRow("no noreplace, no links: placeholder") << true << true << false;
}

void TestFileMover::eachWayMovesWithoutReplacing()
{
    FaultyFileSystem fs;
    QFETCH(bool, noRenameNoReplace);
    QFETCH(bool, noLinks);
    QFETCH(bool, crossDevice);
    fs.noRenameNoReplace = noRenameNoReplace;
    fs.noLinks = noLinks;
    fs.crossDevice = crossDevice;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray content = encode(pattern(1), "jpeg");
    QVERIFY(writeFile(joinPath(root, "a.jpg"), content));
    QVERIFY(::chmod(joinPath(root, "a.jpg").constData(), 0640) == 0);
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    QVERIFY(::utimensat(AT_FDCWD, joinPath(root, "a.jpg").constData(), times, 0) == 0);

    FileMover mover(fs);
    QCOMPARE(mover.openFolders(root), 0);
    const QByteArray holding = joinPath(root, "Tovix_Temp");
    QVERIFY(writeFile(joinPath(holding, "a.jpg"), "taken"));

    const MoveOutcome result = mover.move("a.jpg");
    QVERIFY(result.moved);
    QCOMPARE(result.finalName, QByteArray("a (2).jpg"));
    QCOMPARE(namesIn(root), QList<QByteArray>{"Tovix_Temp"});
    QCOMPARE(namesIn(holding), (QList<QByteArray>{"a (2).jpg", "a.jpg"}));
    QCOMPARE(readFile(joinPath(holding, "a.jpg")), QByteArray("taken"));
    QCOMPARE(readFile(joinPath(holding, "a (2).jpg")), content);
    struct stat st;
    QVERIFY(::stat(joinPath(holding, "a (2).jpg").constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1200000000));
}

void TestFileMover::refusedSourceDeleteLeavesFolderAsItWas_data()
{
    QTest::addColumn<bool>("copy"); // the copy route, or the link route
    QTest::newRow("hard link") << false;
    QTest::newRow("copy") << true;
}

void TestFileMover::refusedSourceDeleteLeavesFolderAsItWas()
{
    QFETCH(bool, copy);
    FaultyFileSystem fs;
    fs.crossDevice = copy;
    fs.noRenameNoReplace = !copy;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(writeFile(joinPath(root, "a.jpg"), "picture"));
    fs.rule(Call::UnlinkAt, root + "/*").fails(EACCES); // every removal in the source folder

    FileMover mover(fs);
    QCOMPARE(mover.openFolders(root), 0);
    const MoveOutcome result = mover.move("a.jpg");
    QVERIFY(!result.moved);
    QCOMPARE(result.stage, MoveStage::DeleteSource);
    QCOMPARE(result.systemError, EACCES);
    QCOMPARE(readFile(joinPath(root, "a.jpg")), QByteArray("picture"));
    QList<QByteArray> names = namesIn(root);
    // Without a rename that refuses to replace, a.jpg gets its name back by a
    // link from the hidden one, and this folder refuses to remove that too:
    // the hidden name stays, a second name of the same file.
    struct stat original;
    QVERIFY(::stat(joinPath(root, "a.jpg").constData(), &original) == 0);
    names.removeIf([&](const QByteArray &name) {
        struct stat hidden;
        return !copy && name.startsWith(".tovix-") && name.endsWith(".moving") &&
               ::stat(joinPath(root, name).constData(), &hidden) == 0 &&
               hidden.st_ino == original.st_ino;
    });
    QCOMPARE(names, (QList<QByteArray>{"Tovix_Temp", "a.jpg"}));
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{});
}

void TestFileMover::sourceMovedByAnotherRunIsNotCounted_data()
{
    QTest::addColumn<bool>("copy"); // the copy route, or the link route
    QTest::newRow("copy to another file system") << true;
    QTest::newRow("hard link, then remove the source") << false;
}

// Two runs on one folder: the other moves the file while this one is moving
// it. Only the other's move counts; this one's copy or link is taken back,
// so Tovix_Temp holds the file once.
void TestFileMover::sourceMovedByAnotherRunIsNotCounted()
{
    QFETCH(bool, copy);
    SourceFolder folder;
    FaultyFileSystem fs;
    fs.crossDevice = copy;
    fs.noRenameNoReplace = !copy;
    FileMover other;
    MoveOutcome theirs;
    folder.actAt(fs, copy ? Moment::RenameInHolding : Moment::LinkIntoHolding, [&] {
        QCOMPARE(other.openFolders(folder.root), 0);
        theirs = other.move("a.jpg");
    });

    FileMover mover(fs);
    QCOMPARE(mover.openFolders(folder.root), 0);
    const MoveOutcome ours = mover.move("a.jpg");
    QVERIFY(theirs.moved);
    QVERIFY(!ours.moved);
    QCOMPARE(ours.stage, MoveStage::SourceVanished);
    QCOMPARE(ours.systemError, ENOENT);
    QCOMPARE(namesIn(folder.root), QList<QByteArray>{"Tovix_Temp"});
    QCOMPARE(namesIn(folder.holding()), QList<QByteArray>{theirs.finalName});
    QCOMPARE(readFile(joinPath(folder.holding(), theirs.finalName)), folder.content);
}

void TestFileMover::versionSavedDuringRemovalIsKept_data()
{
    QTest::addColumn<int>("moment");
    QTest::addColumn<bool>("inPlace"); // written through an open descriptor, or saved anew
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QList<QByteArray>>("leftInFolder");
    // Most programs save a new file and rename it over the name: once the
    // original is renamed aside, that lands on the free name.
    QTest::newRow("saved anew just before the removal")
        << int(Moment::UnlinkInSource) << false << true << QList<QByteArray>{"Tovix_Temp", "a.jpg"};
    QTest::newRow("saved anew once renamed aside")
        << int(Moment::RenameInSource) << false << true << QList<QByteArray>{"Tovix_Temp", "a.jpg"};
    // Written in place after the rename aside: the check of the renamed file
    // sees it, and it goes back, beside the new version when there is one.
    QTest::newRow("written in place once renamed aside")
        << int(Moment::RenameInSource) << true << false << QList<QByteArray>{"Tovix_Temp", "a.jpg"};
}

void TestFileMover::versionSavedDuringRemovalIsKept()
{
    QFETCH(int, moment);
    QFETCH(bool, inPlace);
    QFETCH(bool, moved);
    QFETCH(QList<QByteArray>, leftInFolder);
    SourceFolder folder;
    FaultyFileSystem fs;
    fs.crossDevice = true;
    const QByteArray edited = folder.content + "edited";
    folder.actAt(fs, Moment(moment), [&] {
        if (inPlace) {
            // The original is under its hidden name now; a program that had it
            // open writes on.
            for (const QByteArray &name : namesIn(folder.root))
                if (name.endsWith(".moving")) {
                    const int fd = ::open(folder.path(name).constData(), O_WRONLY | O_APPEND);
                    QCOMPARE(::write(fd, "edited", 6), ssize_t(6));
                    ::close(fd);
                }
        } else {
            QVERIFY(writeFile(folder.path("a.jpg.new"), edited));
            QCOMPARE(::rename(folder.path("a.jpg.new"), folder.path("a.jpg")), 0);
        }
    });

    FileMover mover(fs);
    QCOMPARE(mover.openFolders(folder.root), 0);
    const MoveOutcome result = mover.move("a.jpg");
    QCOMPARE(result.moved, moved);
    QCOMPARE(namesIn(folder.root), leftInFolder);
    QCOMPARE(readFile(folder.path("a.jpg")), edited);
    if (moved) {
        QCOMPARE(namesIn(folder.holding()), QList<QByteArray>{"a.jpg"});
        QCOMPARE(readFile(joinPath(folder.holding(), "a.jpg")), folder.content);
    } else {
        QCOMPARE(result.stage, MoveStage::SourceChanged);
        QCOMPARE(namesIn(folder.holding()), QList<QByteArray>{});
    }
}

// Only what a killed copy leaves, by its exact name and kind, is removed.
void TestFileMover::staleParts()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    FileMover mover;
    QCOMPARE(mover.openFolders(root), 0);
    const QByteArray holding = joinPath(root, "Tovix_Temp");
    const QList<QByteArray> stale = {".tovix-123-4.part", ".tovix-9-10000.part"};
    const QList<QByteArray> kept = {
        ".tovix-journal",   ".tovix-123-4.moving", ".tovix-12a-4.part",   ".tovix--4.part",
        ".tovix-123-.part", ".tovix-1-2-3.part",   ".tovix-1-2.part.jpg", "x.tovix-1-2.part",
        "photo.jpg",        ".tovix-1-2.PART"};
    for (const QByteArray &name : stale + kept)
        QVERIFY(writeFile(joinPath(holding, name), "bytes"));
    // The right name on something that is not a regular file stays too.
    QCOMPARE(::mkdir(joinPath(holding, ".tovix-5-6.part").constData(), 0755), 0);
    QCOMPARE(::symlink("photo.jpg", joinPath(holding, ".tovix-7-8.part").constData()), 0);

    QCOMPARE(mover.removeStaleParts(), int(stale.size()));
    QList<QByteArray> expected = kept;
    expected << ".tovix-5-6.part"
             << ".tovix-7-8.part";
    std::sort(expected.begin(), expected.end());
    QCOMPARE(namesIn(holding), expected);
    QCOMPARE(readFile(joinPath(holding, "photo.jpg")), QByteArray("bytes"));
}

QTEST_APPLESS_MAIN(TestFileMover)
#include "tst_filemover.moc"
