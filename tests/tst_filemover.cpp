#include "filemover.h"
#include "fixtures.h"
#include "folderlisting.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

using namespace Fixtures;

namespace {

// Takes away what some file systems lack, to drive each way of moving.
class LimitedFileSystem : public FileSystem
{
public:
    int renameError = 0; // errno for renameNoReplace, 0 to allow it
    int linkError = 0;   // errno for linkAt
    int unlinkSourceError = 0;
    QByteArray source;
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
        if (unlinkSourceError && source == name && ::fstat(dirFd, &st) == 0 &&
            st.st_ino == sourceFolder) {
            errno = unlinkSourceError;
            return -1;
        }
        return FileSystem::unlinkAt(dirFd, name, flags);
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
    QCOMPARE(FileMover::numberedName(name, n), numbered);
    QVERIFY(FileMover::numberedName(name, n).size() <= 255);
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

    const FileMover::Result result = mover.move("a.jpg");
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
    fs.source = "a.jpg";
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(writeFile(joinPath(root, "a.jpg"), "picture"));
    struct stat st;
    QVERIFY(::stat(root.constData(), &st) == 0);
    fs.sourceFolder = st.st_ino;

    FileMover mover(fs);
    QCOMPARE(mover.openFolders(root), 0);
    const FileMover::Result result = mover.move("a.jpg");
    QVERIFY(!result.moved);
    QCOMPARE(result.stage, MoveStage::DeleteSource);
    QCOMPARE(result.systemError, EACCES);
    QCOMPARE(readFile(joinPath(root, "a.jpg")), QByteArray("picture"));
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{});
}

QTEST_APPLESS_MAIN(TestFileMover)
#include "tst_filemover.moc"
