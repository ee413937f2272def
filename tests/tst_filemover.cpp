// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/diskname.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
#include "tests/support/fixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

using namespace Fixtures;

namespace {

// Takes away what some file systems lack, to drive each way of moving.
class LimitedFileSystem : public FileSystem
{
public:
    int renameError = 0;       // errno for renameNoReplace, 0 to allow it
    int linkError = 0;         // errno for linkAt
    int unlinkSourceError = 0; // errno for every removal in the source folder
    ino_t sourceFolder = 0;

    // EXDEV only between two folders: within one folder the call works.
    static bool refuses(int error, int fromDir, int toDir)
    {
        return error && !(error == EXDEV && fromDir == toDir);
    }

    int renameNoReplace(int a, const char *from, int b, const char *to) override
    {
        if (refuses(renameError, a, b)) {
            errno = renameError;
            return -1;
        }
        return FileSystem::renameNoReplace(a, from, b, to);
    }
    int linkAt(int a, const char *from, int b, const char *to) override
    {
        if (refuses(linkError, a, b)) {
            errno = linkError;
            return -1;
        }
        return FileSystem::linkAt(a, from, b, to);
    }
    int unlinkAt(int dirFd, const char *name, int flags) override
    {
        struct stat st;
        if (unlinkSourceError && ::fstat(dirFd, &st) == 0 && st.st_ino == sourceFolder) {
            errno = unlinkSourceError;
            return -1;
        }
        return FileSystem::unlinkAt(dirFd, name, flags);
    }
};

// The real file system, with another program's action run once, just before
// the first call of one kind in the source folder (or in Tovix_Temp).
class RacingFileSystem : public FileSystem
{
public:
    enum class Before { RenameInHolding, LinkIntoHolding, RenameInSource, UnlinkInSource };
    Before when = Before::RenameInHolding;
    bool crossDevice = false; // moves between the two folders: EXDEV, so the file is copied
    bool noRenameNoReplace = false;
    ino_t sourceFolder = 0;
    std::function<void()> action;

    int renameNoReplace(int a, const char *from, int b, const char *to) override
    {
        if (noRenameNoReplace) {
            errno = EINVAL;
            return -1;
        }
        if (crossDevice && a != b) {
            errno = EXDEV;
            return -1;
        }
        const bool inSource = inSourceFolder(a);
        const int result = FileSystem::renameNoReplace(a, from, b, to);
        // The other program acts once the copy has its name, or the original
        // has been renamed aside.
        if (result == 0 && a == b)
            fire(inSource ? Before::RenameInSource : Before::RenameInHolding);
        return result;
    }
    int linkAt(int a, const char *from, int b, const char *to) override
    {
        if (crossDevice && a != b) {
            errno = EXDEV;
            return -1;
        }
        const int result = FileSystem::linkAt(a, from, b, to);
        if (result == 0 && a != b)
            fire(Before::LinkIntoHolding);
        return result;
    }
    int unlinkAt(int dirFd, const char *name, int flags) override
    {
        if (inSourceFolder(dirFd))
            fire(Before::UnlinkInSource);
        return FileSystem::unlinkAt(dirFd, name, flags);
    }

private:
    bool inSourceFolder(int dirFd) const
    {
        struct stat st;
        return ::fstat(dirFd, &st) == 0 && st.st_ino == sourceFolder;
    }
    void fire(Before moment)
    {
        if (moment == when && action) {
            const auto once = std::move(action);
            action = nullptr;
            once();
        }
    }
};

// A folder with a.jpg, and the inode of the folder for RacingFileSystem.
struct SourceFolder
{
    QTemporaryDir dir;
    QByteArray root = QFile::encodeName(dir.path());
    QByteArray content = encode(pattern(1), "jpeg");
    ino_t inode = 0;

    SourceFolder()
    {
        writeFile(path("a.jpg"), content);
        struct stat st;
        if (::stat(root.constData(), &st) == 0)
            inode = st.st_ino;
    }
    QByteArray path(const QByteArray &name) const { return joinPath(root, name); }
    QByteArray holding() const { return path("Tovix_Temp"); }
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
    QTest::addColumn<int>("renameError");
    QTest::addColumn<int>("linkError");
    QTest::newRow("rename without replace") << 0 << 0;
    QTest::newRow("no noreplace rename: hard link") << EINVAL << 0;
    QTest::newRow("another file system: copy") << EXDEV << EXDEV;
    QTest::newRow("no noreplace, no links: placeholder") << EINVAL << EPERM;
}

void TestFileMover::eachWayMovesWithoutReplacing()
{
    QFETCH(int, renameError);
    QFETCH(int, linkError);
    LimitedFileSystem fs;
    fs.renameError = renameError;
    fs.linkError = linkError;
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
    QTest::addColumn<int>("renameError");
    QTest::newRow("hard link") << EINVAL;
    QTest::newRow("copy") << EXDEV;
}

void TestFileMover::refusedSourceDeleteLeavesFolderAsItWas()
{
    QFETCH(int, renameError);
    LimitedFileSystem fs;
    fs.renameError = renameError;
    fs.linkError = renameError == EXDEV ? EXDEV : 0;
    fs.unlinkSourceError = EACCES;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(writeFile(joinPath(root, "a.jpg"), "picture"));
    struct stat st;
    QVERIFY(::stat(root.constData(), &st) == 0);
    fs.sourceFolder = st.st_ino;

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
        return renameError == EINVAL && name.startsWith(".tovix-") && name.endsWith(".moving") &&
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
    RacingFileSystem fs;
    fs.sourceFolder = folder.inode;
    fs.crossDevice = copy;
    fs.noRenameNoReplace = !copy;
    fs.when = copy ? RacingFileSystem::Before::RenameInHolding
                   : RacingFileSystem::Before::LinkIntoHolding;
    FileMover other;
    MoveOutcome theirs;
    fs.action = [&] {
        QCOMPARE(other.openFolders(folder.root), 0);
        theirs = other.move("a.jpg");
    };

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
    using Before = RacingFileSystem::Before;
    // Most programs save a new file and rename it over the name: once the
    // original is renamed aside, that lands on the free name.
    QTest::newRow("saved anew just before the removal")
        << int(Before::UnlinkInSource) << false << true << QList<QByteArray>{"Tovix_Temp", "a.jpg"};
    QTest::newRow("saved anew once renamed aside")
        << int(Before::RenameInSource) << false << true << QList<QByteArray>{"Tovix_Temp", "a.jpg"};
    // Written in place after the rename aside: the check of the renamed file
    // sees it, and it goes back, beside the new version when there is one.
    QTest::newRow("written in place once renamed aside")
        << int(Before::RenameInSource) << true << false << QList<QByteArray>{"Tovix_Temp", "a.jpg"};
}

void TestFileMover::versionSavedDuringRemovalIsKept()
{
    QFETCH(int, moment);
    QFETCH(bool, inPlace);
    QFETCH(bool, moved);
    QFETCH(QList<QByteArray>, leftInFolder);
    SourceFolder folder;
    RacingFileSystem fs;
    fs.sourceFolder = folder.inode;
    fs.crossDevice = true;
    fs.when = RacingFileSystem::Before(moment);
    const QByteArray edited = folder.content + "edited";
    fs.action = [&] {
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
    };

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
