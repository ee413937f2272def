// SPDX-License-Identifier: GPL-3.0-or-later
// Bad input, one named row per case: what a folder of real-world files holds
// besides clean pictures. Each row runs a whole scan of a folder with the case's
// entry and a clean GIF "twin", drawn first, and states its result: the entry
// decoded to the twin's picture (so the pair is judged the same and the entry,
// the smaller file, is moved), decoded to something else (kept), refused with a
// failure number and its message, or not listed at all. Every row also checks
// that no byte of any file was lost.

#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/files/folderlisting.h"
#include "scan/run/scanengine.h"
#include "tests/support/badpictures.h"
#include "tests/support/childprocess.h"
#include "tests/support/expectedtexts.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"

#include <QDataStream>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

using namespace tovix;

using namespace Fixtures;

namespace {

enum class Outcome {
    Moved,   // decoded to the twin's picture: judged the same, moved into Tovix_Temp
    Kept,    // decoded to another picture: no error, stays
    Failed,  // refused: one message with the failure number, counted, stays
    Ignored, // not a regular file: never listed, never opened
};

struct Row
{
    QByteArray name; // the entry under test
    std::function<void(const QByteArray &path)> make;
    Outcome outcome = Outcome::Moved;
    int failure = 0;
    QImage twin{}; // the twin's picture; a fixed pattern unless a row needs another
    // Runs in the yield after the twin's draw, before the entry is drawn,
    // leaving the entry with this content (empty: removed).
    std::function<void(const QByteArray &path)> beforeDraw{};
    QByteArray changedTo{};
    bool unprivileged = false; // run as an ordinary user: root reads everything
    bool endless = false;      // reads never reach its end, as if another program kept appending
};

QImage standard()
{
    return pattern(11);
}

std::function<void(const QByteArray &)> file(const QByteArray &content)
{
    return [content](const QByteArray &path) { QVERIFY(writeFile(path, content)); };
}

// What a run showed, carried back from a child process when it ran as another user.
struct RunResult
{
    QStringList errors;
    QStringList messages;
    qint64 dupCount = 0;
    qint64 errCount = 0;
    qint32 uid = -1;
};

QDataStream &operator<<(QDataStream &out, const RunResult &r)
{
    return out << r.errors << r.messages << r.dupCount << r.errCount << r.uid;
}
QDataStream &operator>>(QDataStream &in, RunResult &r)
{
    return in >> r.errors >> r.messages >> r.dupCount >> r.errCount >> r.uid;
}

RunResult scan(const QByteArray &root, const QList<QByteArray> &order,
               const std::function<void()> &beforeDraw, const QByteArray &endlessName = {})
{
    FaultyFileSystem fs;
    fs.order = order;
    // Past its real end, that file reads on and on, as a file does that
    // another program keeps writing to.
    if (!endlessName.isEmpty())
        fs.rule(FaultyFileSystem::Call::Read, joinPath(root, endlessName)).endless();
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    host.onYield = [&](RecordingHost &h) {
        if (h.yields == 1 && beforeDraw)
            beforeDraw();
    };
    ScanEngine engine(host, fs);
    engine.startTimer();
    engine.performRun();
    return {host.errors, host.messages, engine.DupCount(), engine.ErrCount(), qint32(::geteuid())};
}

using ChildProcess::kNobody;

// The same scan in a child process that has given up root for "nobody".
RunResult scanAsNobody(const QByteArray &root, const QList<QByteArray> &order)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << scan(root, order, {});
        const bool sent =
            ::write(channel[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::_exit(sent ? 0 : 4);
    }
    ::close(channel[1]);
    const ChildProcess::Output output = ChildProcess::collect(child, channel[0]);
    RunResult result;
    if (output.succeeded()) {
        QDataStream in(output.bytes);
        in >> result;
    }
    return result;
}

// What a file holds, as far as a test can compare it: all of it, or the
// length and the first bytes of a file too long to read (a sparse one).
QByteArray contentOf(const QByteArray &path, const struct stat &st)
{
    if (st.st_size <= (qint64(64) << 20))
        return readFile(path);
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QByteArray::number(qint64(st.st_size)) + " bytes: " + file.read(4096);
}

// Regular files under a folder and one level of subfolders: name → content.
QMap<QByteArray, QByteArray> contentsUnder(const QByteArray &root)
{
    QMap<QByteArray, QByteArray> contents;
    for (const QByteArray &name : namesIn(root)) {
        struct stat st;
        const QByteArray path = joinPath(root, name);
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            contents.insert(name, contentOf(path, st));
        else if (S_ISDIR(st.st_mode))
            for (const QByteArray &inner : namesIn(path))
                contents.insert(name + '/' + inner, readFile(joinPath(path, inner)));
    }
    return contents;
}

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void eachInputHasAClearResult_data();
    void eachInputHasAClearResult();
    void cutBmpDecodesAlikeEveryTime();
    void memoryRunningOutAfterTheDecodeFailsThatFileAlone_data();
    void memoryRunningOutAfterTheDecodeFailsThatFileAlone();

private:
    QMap<QByteArray, Row> m_rows;
};

void TestBadInput::initTestCase()
{
    using namespace BadPictures;
    const QImage p = standard();
    const QImage other = pattern(12);
    auto row = [&](const char *title, Row r) {
        if (r.twin.isNull())
            r.twin = p;
        m_rows.insert(title, r);
    };

    // Content that is no picture, or a broken one.
    row("empty file", {"empty.jpg", file({}), Outcome::Failed, 481});
    row("text named .jpg", {"notes.jpg", file("Shopping: milk, eggs\n"), Outcome::Failed, 481});
    row("PNG named .jpg", {"png.jpg", file(encode(p, "png")), Outcome::Failed, 481});
    row("truncated JPEG, cut in its header",
        {"cut.jpg", file(jpeg(p).left(300)), Outcome::Failed, 481});
    // libjpeg fills what is missing with grey and Qt hands the picture on, as
    // viewers show it: it is compared as that picture.
    row("truncated JPEG, cut in its pixel data",
        {"cut.jpg", file(truncated(jpeg(pattern(11, QSize(320, 240))), 0.6)), Outcome::Kept});
    // Qt's GIF and BMP readers keep the rows they got; the rest stays blank.
    row("truncated GIF", {"cut.gif", file(truncated(encode(p, "gif"))), Outcome::Kept});
    row("truncated BMP", {"cut.bmp", file(truncated(encode(p, "bmp"))), Outcome::Kept});
    // Sizes too large to hold are read from each format's header and refused
    // before any pixel memory is taken.
    row("JPEG header claiming 60000 x 60000",
        {"huge.jpg", file(withJpegSize(jpeg(p), 60000, 60000)), Outcome::Failed, 5003});
    row("BMP header claiming 60000 x 60000",
        {"huge.bmp", file(withBmpSize(encode(p, "bmp"), 60000, 60000)), Outcome::Failed, 5003});
    const QByteArray gifP = encode(p, "gif");
    row("GIF screen claiming 65535 x 65535",
        {"screen.gif", file(withGifSize(gifP, 65535, 65535, 64, 48)), Outcome::Failed, 5003});
    row("GIF frame claiming 65535 x 65535",
        {"frame.gif", file(withGifSize(gifP, 64, 48, 65535, 65535)), Outcome::Failed, 5003});

    // Hostile files: a few bytes, or no disk at all, asking for gigabytes of
    // memory or minutes of decoding. Each is refused before it takes either.
    row("sparse 64 GB JPEG", {"sparse.jpg",
                              [p](const QByteArray &path) {
                                  QVERIFY(writeFile(path, jpeg(p)));
                                  QCOMPARE(::truncate(path, off_t(64) << 30), 0);
                              },
                              Outcome::Failed, 5003});
    Row growing{"growing.bmp", file(encode(p, "bmp")), Outcome::Failed, 5003};
    growing.endless = true;
    row("BMP that another program keeps appending to", growing);
    // libjpeg keeps full-size coefficients of a progressive or multi-scan
    // file, however small the picture is decoded: 3 GB for these.
    row("progressive JPEG claiming 32000 x 32000",
        {"progressive-bomb.jpg", file(progressiveBomb(32000, 32000)), Outcome::Failed, 5003});
    row("multi-scan JPEG claiming 32000 x 32000",
        {"multiscan-bomb.jpg", file(multiScanBomb(32000, 32000)), Outcome::Failed, 5003});
    // Every scan is a pass over the whole picture.
    row("JPEG of 101 scans", {"scans.jpg", file(scanBomb(101, 64, 64)), Outcome::Failed, 5003});
    row("JPEG of 100 scans is decoded", {"scans.jpg", file(scanBomb(100, 64, 64)), Outcome::Kept});

    // Pictures read by their content, whatever the extension says.
    row("GIF named .jpg", {"gif.jpg", file(encode(p, "gif"))});
    row("BMP named .jpg", {"bmp.jpg", file(encode(p, "bmp"))});

    // Shapes and formats.
    const QImage tall = pattern(13, QSize(1, 10000));
    row("1 x 10000 picture", {"tall.bmp", file(encode(tall, "bmp")), Outcome::Moved, 0, tall});
    row("multi-frame GIF shows its first frame",
        {"frames.gif", file(gifFrames({p, other, pattern(14)}))});
    QImage holed = p;
    const QRgb hole = qRgb(1, 2, 3);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 44; ++x)
            holed.setPixel(x, y, hole);
    QImage holedOnBackground = holed;
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 44; ++x)
            holedOnBackground.setPixel(x, y, canvasBackground().rgb());
    row("transparent GIF is drawn over the canvas background",
        {"clear.gif", file(transparentGif(holed, hole)), Outcome::Moved, 0, holedOnBackground});
    const QImage mono =
        p.convertToFormat(QImage::Format_Mono).convertToFormat(QImage::Format_RGB32);
    row("1-bit BMP", {"mono.bmp", file(encode(mono.convertToFormat(QImage::Format_Mono), "bmp")),
                      Outcome::Moved, 0, mono});
    const QImage indexed = p.convertToFormat(QImage::Format_Indexed8);
    row("8-bit BMP", {"indexed.bmp", file(encode(indexed, "bmp")), Outcome::Moved, 0,
                      indexed.convertToFormat(QImage::Format_RGB32)});
    row("24-bit BMP", {"rgb.bmp", file(encode(p, "bmp"))});
    row("32-bit BMP", {"argb.bmp", file(bmp(p, 32))});
    row("top-down BMP", {"topdown.bmp", file(bmp(p, 24, true))});
    // Adobe CMYK, stored inverted as Photoshop writes it: four flat quadrants
    // whose (C, M, Y, K) give red k·c/255, green k·m/255, blue k·y/255.
    QImage quadrants(32, 32, QImage::Format_RGB32);
    const int cmyk[4][4] = {
        {250, 50, 50, 220}, {50, 250, 50, 255}, {60, 60, 250, 180}, {240, 240, 80, 255}};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int *q = cmyk[(y / 16) * 2 + x / 16];
            quadrants.setPixel(x, y, qRgb(q[3] * q[0] / 255, q[3] * q[1] / 255, q[3] * q[2] / 255));
        }
    row("CMYK JPEG",
        {"cmyk.jpg", file(readFile(QFile::encodeName(QFINDTESTDATA("data/cmyk-quadrants.jpg")))),
         Outcome::Moved, 0, quadrants});
    const QImage grey = p.convertToFormat(QImage::Format_Grayscale8);
    row("greyscale JPEG", {"grey.jpg", file(jpeg(grey)), Outcome::Moved, 0,
                           grey.convertToFormat(QImage::Format_RGB32)});
    row("progressive JPEG", {"progressive.jpg", file(jpeg(p, true))});
    // The orientation tag is applied: the picture is compared as viewers and
    // cameras show it, so an upright copy saved by an editor matches the
    // tagged original it came from.
    row("JPEG with EXIF orientation is compared turned",
        {"turned.jpg", file(jpeg(p, false, 6)), Outcome::Moved, 0,
         p.transformed(QTransform().rotate(90))});

    // Names: the file system's own bytes from listing to move.
    const QByteArray bmpP = encode(p, "bmp");
    row("name with spaces", {"a holiday photo.jpg", file(bmpP)});
    row("name with a newline", {"two\nlines.jpg", file(bmpP)});
    row("name with a tab", {"tab\there.jpg", file(bmpP)});
    row("name with a leading dash", {"-rf.jpg", file(bmpP)});
    row("Japanese name", {"夏休みの写真.jpg", file(bmpP)});
    row("name that is not UTF-8",
        {"\x8e\xca\x90\x5e\xff.jpg", file(bmpP)}); // Shift-JIS and a stray byte
    row("name of 255 bytes", {QByteArray(251, 'n') + ".jpg", file(bmpP)});

    // Entries that are no regular file: never listed, never opened.
    row("directory named like a picture",
        {"folder.jpg", [](const QByteArray &path) { QCOMPARE(::mkdir(path, 0755), 0); },
         Outcome::Ignored});
    row("FIFO named like a picture",
        {"pipe.jpg", [](const QByteArray &path) { QCOMPARE(::mkfifo(path, 0644), 0); },
         Outcome::Ignored});
    row("socket named like a picture",
        {"socket.jpg",
         [](const QByteArray &path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             QVERIFY(size_t(path.size()) < sizeof address.sun_path);
             qstrcpy(address.sun_path, path.constData());
             QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             ::close(fd);
         },
         Outcome::Ignored});
    row("symbolic link to a picture",
        {"link.jpg", [](const QByteArray &path) { QCOMPARE(::symlink("twin.gif", path), 0); },
         Outcome::Ignored});
    row("dangling symbolic link",
        {"dangling.jpg",
         [](const QByteArray &path) { QCOMPARE(::symlink("nowhere.jpg", path), 0); },
         Outcome::Ignored});

    // The folder changes between the listing and the draw.
    Row removed{"gone.bmp", file(bmpP), Outcome::Failed, 75};
    removed.beforeDraw = [](const QByteArray &path) { QCOMPARE(::unlink(path), 0); };
    row("file removed between listing and draw", removed);
    Row replaced{"swapped.bmp", file(bmpP), Outcome::Kept};
    const QByteArray otherBmp = encode(other, "bmp");
    replaced.beforeDraw = [otherBmp](const QByteArray &path) {
        QVERIFY(writeFile(path, otherBmp));
    };
    replaced.changedTo = otherBmp;
    row("file replaced by another picture between listing and draw", replaced);

    Row locked{"locked.bmp",
               [bmpP](const QByteArray &path) {
                   QVERIFY(writeFile(path, bmpP));
                   QCOMPARE(::chmod(path, 0), 0);
               },
               Outcome::Failed, 75};
    locked.unprivileged = true;
    row("file without read permission", locked);
}

void TestBadInput::eachInputHasAClearResult_data()
{
    QTest::addColumn<QByteArray>("title");
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        QTest::newRow(it.key().constData()) << it.key();
}

void TestBadInput::eachInputHasAClearResult()
{
    QFETCH(QByteArray, title);
    const Row row = m_rows.value(title);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    dir.setAutoRemove(false); // it cannot remove names that are not UTF-8
    const QByteArray root = QFile::encodeName(dir.path());
    const auto cleanup = qScopeGuard([&] { removeTree(root); });
    const QByteArray path = joinPath(root, row.name);
    // The entry is made the smaller file, so it is the one a match moves.
    row.make(path);
    struct stat made;
    QCOMPARE(::lstat(path, &made), 0);
    // (A refused entry is never compared: its twin need not be longer.)
    const QByteArray twin =
        padTo(encode(row.twin, "gif"), row.outcome == Outcome::Failed ? 0 : made.st_size + 4096);
    QVERIFY(writeFile(joinPath(root, "twin.gif"), twin));
    const auto before = contentsUnder(root);

    RunResult result;
    if (row.unprivileged && ::geteuid() == 0) {
        QCOMPARE(::chmod(root, 0777), 0);
        result = scanAsNobody(root, {"twin.gif", row.name});
        QCOMPARE(result.uid, qint32(kNobody));
    } else {
        result = scan(
            root, {"twin.gif", row.name},
            [&] {
                if (row.beforeDraw)
                    row.beforeDraw(path);
            },
            row.endless ? row.name : QByteArray());
    }
    const auto after = contentsUnder(root);

    const bool listed = row.outcome != Outcome::Ignored;
    const bool moved = row.outcome == Outcome::Moved;
    const bool failed = row.outcome == Outcome::Failed;
    QCOMPARE(result.errors,
             failed ? QStringList{ExpectedTexts::loadFailure(QFile::decodeName(path), row.failure)}
                    : QStringList{});
    QCOMPARE(result.errCount, failed ? 1 : 0);
    QCOMPARE(result.dupCount, moved ? 1 : 0);
    QCOMPARE(result.messages.size(), 1);
    QVERIFY2(result.messages.first().startsWith(
                 ExpectedTexts::summaryHead(listed ? 2 : 1, moved ? 1 : 0, failed ? 1 : 0)),
             qPrintable(result.messages.first()));

    // Every byte is still there, in the folder or in the holding folder.
    QCOMPARE(after.value("twin.gif"), twin);
    if (moved) {
        QVERIFY(!exists(path));
        QCOMPARE(after.value("Tovix_Temp/" + row.name), before.value(row.name));
    } else if (row.beforeDraw) {
        QCOMPARE(exists(path), !row.changedTo.isEmpty());
        QCOMPARE(after.value(row.name), row.changedTo);
        QCOMPARE(after.value("twin.gif"), before.value("twin.gif"));
    } else {
        QCOMPARE(after, before);
        struct stat now;
        QCOMPARE(::lstat(path, &now), 0);
        QCOMPARE(now.st_mode & S_IFMT, made.st_mode & S_IFMT);
    }
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")),
             moved ? QList<QByteArray>{row.name} : QList<QByteArray>{});
}

// The rows a cut-short BMP never delivers are the background, not whatever
// memory the decoder was handed, so one file always gives one picture.
void TestBadInput::cutBmpDecodesAlikeEveryTime()
{
    const QByteArray cut = BadPictures::truncated(encode(standard(), "bmp"));
    QImage first;
    for (int round = 0; round < 4; ++round) {
        {
            // Memory freed with a different byte in it each round.
            std::vector<QByteArray> dirt;
            for (int i = 0; i < 32; ++i)
                dirt.emplace_back(256 * 1024 + i, char(0x11 * round + i));
        }
        const DecodeResult decoded = PictureDecoder::decodeBytes(cut);
        QVERIFY(decoded.ok);
        if (round == 0)
            first = decoded.image;
        QCOMPARE(decoded.image, first);
    }
    // Stored bottom row first: cut in half, the top row never arrived.
    QCOMPARE(first.pixelColor(0, 0), canvasBackground());
}

namespace {

// A stretch that runs out of memory on pictures of one width: memory
// short after the decoder has done its part.
int g_shortOfMemoryAtWidth = -1;
QImage stretchShortOfMemory(const QImage &picture, int side)
{
    if (picture.width() == g_shortOfMemoryAtWidth)
        throw std::bad_alloc();
    return stretchToCanvas(picture, side);
}

} // namespace

void TestBadInput::memoryRunningOutAfterTheDecodeFailsThatFileAlone_data()
{
    QTest::addColumn<ScanPolicy>("policy");
    ScanPolicy workers;
    workers.stretch = stretchShortOfMemory;
    ScanPolicy literal = ScanPolicy::literal();
    literal.stretch = stretchShortOfMemory;
    QTest::newRow("decoded ahead on worker threads") << workers;
    QTest::newRow("decoded at each draw") << literal;
}

// Memory that runs out after a decode fails that one file with its number;
// the run, and the program, go on.
void TestBadInput::memoryRunningOutAfterTheDecodeFailsThatFileAlone()
{
    QFETCH(ScanPolicy, policy);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray twin = encode(pattern(5, QSize(80, 60)), "gif");
    QVERIFY(writeFile(joinPath(root, "a.gif"), padTo(twin, twin.size() + 4096)));
    QVERIFY(writeFile(joinPath(root, "b.gif"), twin));
    QVERIFY(writeFile(joinPath(root, "c.gif"), encode(pattern(6, QSize(64, 48)), "gif")));
    g_shortOfMemoryAtWidth = 64;
    const auto reset = qScopeGuard([] { g_shortOfMemoryAtWidth = -1; });

    OrderedFileSystem fs;
    fs.order = {"a.gif", "c.gif", "b.gif"};
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    engine.startTimer();
    engine.performRun();

    QCOMPARE(host.errors,
             QStringList{ExpectedTexts::loadFailure(QFile::decodeName(joinPath(root, "c.gif")),
                                                    DecodeFailure::CannotProcess)});
    QCOMPARE(engine.ErrCount(), 1);
    QCOMPARE(engine.DupCount(), 1);
    QCOMPARE(namesIn(joinPath(root, "Tovix_Temp")), QList<QByteArray>{"b.gif"});
    QVERIFY(exists(joinPath(root, "c.gif")));
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
