// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/files/folderlisting.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace tovix;

using namespace Fixtures;

namespace {

// A real JPEG whose frame header is patched to claim width × height.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    // The encoder makes a sound 8 x 8 file, so the size in the header is the one thing wrong with
    // it and no huge picture has to be built.
    QByteArray jpeg = encode(pattern(1, QSize(8, 8)), "jpeg");
    // FF C0 is the baseline frame marker. After its two bytes come a two-byte length and one byte
    // of precision, which puts the height at +5 and the width at +7.
    const qsizetype sof = jpeg.indexOf("\xff\xc0");
    if (sof < 0)
        return {};
    // JPEG numbers are big-endian, height before width: 60000 is 0xEA60, stored as EA then 60.
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// The integer division makes the left half empty for a width of 1 (1 / 2 is 0), so such a picture
// is white all over.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x < size.width() / 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

} // namespace

// One object serves the whole test run, so m_dir and the files in it are shared, while each test
// that loads a picture makes its own host and engine and starts with empty slots and counters.
class TestLoadPicSlot : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void stretchFillsWholeCanvas_data();
    void stretchFillsWholeCanvas();
    void slotValueSelectsSlot_data();
    void slotValueSelectsSlot();
    void failureTexts_data();
    void failureTexts();
    void failedLoadRedrawsHoldersEarlierPicture();
    void holderSurvivesCanvasClear();
    void neverFilledHolderDrawsNothing();
    void yieldRunsOnFailureToo();

private:
    QByteArray write(const QByteArray &name, const QByteArray &content);
    QTemporaryDir m_dir;
};

void TestLoadPicSlot::init()
{
    // Qt runs init() before each test function and each data row, and skips that one if this check
    // fails.
    QVERIFY(m_dir.isValid());
}

// Returns the path as the bytes the file system uses, the form LoadPicSlot takes, so a call can
// stand directly in a load's arguments.
QByteArray TestLoadPicSlot::write(const QByteArray &name, const QByteArray &content)
{
    const QByteArray path = joinPath(QFile::encodeName(m_dir.path()), name);
    writeFile(path, content);
    return path;
}

void TestLoadPicSlot::stretchFillsWholeCanvas_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("640 x 480, shrunk") << QSize(640, 480);
    // The two axes scale in opposite directions here: 100 columns grow to 111 while 300 rows
    // shrink to 111.
    QTest::newRow("100 x 300, axes apart") << QSize(100, 300);
    QTest::newRow("20 x 7, grown") << QSize(20, 7);
    QTest::newRow("1 x 1000") << QSize(1, 1000);
}

void TestLoadPicSlot::stretchFillsWholeCanvas()
{
    QFETCH(QSize, size);
    const QImage canvas = stretchToCanvas(halves(size), 111);
    QCOMPARE(canvas.size(), QSize(111, 111));
    // Black left half and white right half, whatever the aspect ratio: the
    // picture covers the whole canvas, top row to bottom row.
    for (int y : {0, 55, 110}) {
        // Columns 0 and 110 are the first and last of 111. A picture one pixel wide has no black
        // half, so its left edge is expected white instead.
        if (size.width() > 1) {
            QCOMPARE(canvas.pixel(0, y), qRgb(0, 0, 0));
            QCOMPARE(canvas.pixel(110, y), qRgb(255, 255, 255));
        } else {
            QCOMPARE(canvas.pixel(0, y), qRgb(255, 255, 255));
        }
    }
}

void TestLoadPicSlot::slotValueSelectsSlot_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("drawn");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    // A value other than 1, whether below or above the range, is expected to land in slot 2.
    QTest::newRow("0") << 0 << 2;
    QTest::newRow("3") << 3 << 2;
    QTest::newRow("-1") << -1 << 2;
}

void TestLoadPicSlot::slotValueSelectsSlot()
{
    QFETCH(int, slot);
    QFETCH(int, drawn);
    RecordingHost host;
    ScanEngine engine(host);
    const QByteArray path = write("red.bmp", encode(flat(Qt::red, QSize(640, 480)), "bmp"));
    QVERIFY(engine.LoadPicSlot(slot, path));
    QCOMPARE(engine.picSlots().canvas(drawn).pixel(50, 50), qRgb(255, 0, 0));
    // With slots 1 and 2, 3 - drawn is the other one: 3 - 1 = 2 and 3 - 2 = 1. It must still show
    // bare background.
    QCOMPARE(engine.picSlots().canvas(3 - drawn).pixel(50, 50), canvasBackground().rgb());
    // The holder keeps the picture's own size, not that of the canvas it is stretched onto.
    QCOMPARE(engine.picSlots().holderExtent(drawn), QSize(640, 480));
    // The whole trace is compared, so one drawing on the expected slot comes first, then one
    // yield, and nothing else.
    QCOMPARE(host.trace, (QStringList{QStringLiteral("canvas %1 %2")
                                          .arg(drawn)
                                          .arg(imageFingerprint(engine.picSlots().canvas(drawn))),
                                      "yield"}));
}

void TestLoadPicSlot::failureTexts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("failingDisk");
    QTest::addColumn<QString>("text");
    const QString goesOn = QStringLiteral("\r\nこのファイルを無視して処理を続行します。");
    QTest::newRow("481: text named .jpg")
        << QByteArray("hello") << false << "はファイルが壊れています｡" + goesOn;
    QTest::newRow("481: empty file")
        << QByteArray() << false << "はファイルが壊れています｡" + goesOn;
    QTest::newRow("481: PNG named .jpg")
        << encode(pattern(1), "png") << false << "はファイルが壊れています｡" + goesOn;
    // The header claims 3.6 billion pixels. Should the frame marker not be found, jpegClaiming
    // gives empty bytes and this row fails, since an empty file has another text.
    QTest::newRow("5003: 60000 x 60000 header")
        << jpegClaiming(60000, 60000) << false << "を処理できません。" + goesOn;
    QTest::newRow("57: read fails") << encode(pattern(1), "bmp") << true
                                    << "にて未対応のエラーが発生しました。" + goesOn + "Error №57";
}

void TestLoadPicSlot::failureTexts()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, failingDisk);
    QFETCH(QString, text);
    FaultyFileSystem failing;
    failing.rule(FaultyFileSystem::Call::Read).fails(EIO); // as a failing disk would
    RecordingHost host;
    // The failing file system is set up for each row, but the engine gets it only where the row
    // asks for it.
    ScanEngine engine(host, failingDisk ? failing : FileSystem::real());
    const QByteArray path = write("x.jpg", content);
    QVERIFY(!engine.LoadPicSlot(2, path));
    // The text follows the full path with nothing between them, and one failed load gives exactly
    // one box.
    QCOMPARE(host.errors, QStringList{QFile::decodeName(path) + text});
    QCOMPARE(host.messages, QStringList{});
    QCOMPARE(engine.ErrCount(), 1);
}

void TestLoadPicSlot::failedLoadRedrawsHoldersEarlierPicture()
{
    RecordingHost host;
    ScanEngine engine(host);
    QVERIFY(engine.LoadPicSlot(2, write("good.gif", encodeGif(pattern(2)))));
    const QImage earlier = engine.picSlots().canvas(2);
    QVERIFY(!engine.LoadPicSlot(2, write("broken.bmp", "BM garbage")));
    QCOMPARE(engine.picSlots().canvas(2), earlier);
    // The extent is that of the GIF loaded first, so the failed load has not replaced what the
    // holder knew.
    QCOMPARE(engine.picSlots().holderExtent(2), QSize(64, 48));
    QCOMPARE(engine.ErrCount(), 1);
}

void TestLoadPicSlot::holderSurvivesCanvasClear()
{
    RecordingHost host;
    ScanEngine engine(host);
    QVERIFY(engine.LoadPicSlot(2, write("good.jpg", encode(pattern(3), "jpeg"))));
    const QImage earlier = engine.picSlots().canvas(2);
    // Clearing wipes the canvas but not the holder. The later match with the earlier image can
    // therefore come only from the failed load drawing the holder again.
    engine.clearCanvas(2);
    QCOMPARE(engine.picSlots().canvas(2).pixel(0, 0), canvasBackground().rgb());
    // The file does exist but is empty, so the load fails on its content.
    QVERIFY(!engine.LoadPicSlot(2, write("missing.jpg", "")));
    QCOMPARE(engine.picSlots().canvas(2), earlier);
}

void TestLoadPicSlot::neverFilledHolderDrawsNothing()
{
    RecordingHost host;
    ScanEngine engine(host);
    QVERIFY(!engine.LoadPicSlot(1, write("bad.jpg", "xx")));
    QCOMPARE(engine.ErrCount(), 1);
    // A holder that was never filled still reports an extent of its own, so a size here does not
    // mean that a picture was loaded.
    QCOMPARE(engine.picSlots().holderExtent(1), QSize(17, 17));
    const QImage canvas = engine.picSlots().canvas(1);
    QCOMPARE(canvas.size(), QSize(111, 111));
    QCOMPARE(canvas.pixel(110, 110), canvasBackground().rgb());
}

void TestLoadPicSlot::yieldRunsOnFailureToo()
{
    RecordingHost host;
    ScanEngine engine(host);
    engine.LoadPicSlot(1, write("bad.gif", "GIF89a"));
    // The first load fails on a file that ends after its signature, this one on a path that cannot
    // be opened. Both must reach the yield.
    engine.LoadPicSlot(1, "/nonexistent/x.jpg");
    QCOMPARE(host.yields, 2);
    QCOMPARE(host.trace.last(), QStringLiteral("yield"));
}

// The guiless main makes a QCoreApplication, so the tests need no display. The .moc include below
// is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLoadPicSlot)
#include "tst_loadpicslot.moc"
