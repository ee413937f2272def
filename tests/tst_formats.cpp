// SPDX-License-Identifier: GPL-3.0-or-later
// The picture formats beyond JPEG, GIF and BMP, when a run asks for them. One
// named row per case: each PNG, WebP, TIFF and HEIC file, plain, transparent,
// animated, cut short, under another format's extension, or with headers
// that claim too much, is scanned beside a JPEG twin of its picture and
// either judged the same (so it, the smaller file, moves) or refused with its
// number. With the standard formats none of them is looked at.

#include "pictures/animatedpictures.h"
#include "pictures/heifencoder.h"
#include "pictures/tiffwriter.h"
#include "scan/decode/picturedecoder.h"
#include "scan/decode/pictureheader.h"
#include "scan/decode/stretch.h"
#include "scan/files/folderlisting.h"
#include "scan/run/scanengine.h"
#include "scan/threads/threadgroup.h"
#include "tests/support/badpictures.h"
#include "tests/support/expectedtexts.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

using namespace tovix;

using namespace Fixtures;

namespace {

struct Row
{
    QByteArray name;
    QByteArray content;
    int failure = 0;  // 0: judged the same as its twin, and moved
    QImage twin = {}; // the twin's picture; the row's picture unless given
};

QImage standard()
{
    return pattern(21, QSize(96, 72));
}

// Blocks as pattern() paints them, with fine noise over them, at a photo's
// size: a picture whose reduced and whole decodes differ in every pixel.
QImage photoLike(QSize size)
{
    QImage image = pattern(22).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = random.bounded(-12, 13);
            line[x] = qRgb(qBound(0, qRed(line[x]) + n, 255), qBound(0, qGreen(line[x]) + n, 255),
                           qBound(0, qBlue(line[x]) + n, 255));
        }
    }
    return image;
}

// The picture with a transparent hole, and what it is on the canvas.
QImage withHole(const QImage &picture)
{
    QImage holed = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = holed.height() / 4; y < holed.height() / 2; ++y)
        for (int x = holed.width() / 4; x < holed.width() * 3 / 4; ++x)
            holed.setPixel(x, y, qRgba(0, 0, 0, 0));
    return holed;
}

QImage onBackground(const QImage &picture)
{
    return flattenOntoBackground(picture);
}

// What a run showed and left.
struct RunResult
{
    QStringList errors;
    qint64 count = -1;
    qint64 dupCount = 0;
    qint64 errCount = 0;
    qint64 leftOut = 0;
};

RunResult scan(const QByteArray &root, const QList<QByteArray> &order, PictureFormats formats,
               const QString &cache = {})
{
    OrderedFileSystem fs;
    fs.order = order;
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    host.formats = formats;
    RunResult result;
    {
        ScanEngine engine(host, fs);
        ScanPolicy policy = engine.policy();
        policy.decodeCache = cache;
        policy.dryRun = true;
        engine.setPolicy(policy);
        engine.startTimer();
        engine.performRun();
        result = {host.errors, -1, engine.DupCount(), engine.ErrCount(), engine.leftOut()};
    }
    // The store's writer reads through fs, which ends with this call.
    [] { QVERIFY(ThreadGroup::everyThread().waitFor(30000)); }();
    const QString summary = host.messages.value(0);
    for (qint64 count = 0; count < 64 && result.count < 0; ++count)
        if (summary.startsWith(ExpectedTexts::summaryHead(count, result.dupCount, result.errCount)))
            result.count = count;
    return result;
}

} // namespace

class TestFormats : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void eachFormatDecodesToItsTwinOrFails_data();
    void eachFormatDecodesToItsTwinOrFails();
    void heifSizeIsTheDecodersOwn();
    void standardFormatsLeaveTheOthersAlone();
    void decodesKeptForOneChoiceServeNoOther();

private:
    QMap<QByteArray, Row> m_rows;
};

void TestFormats::initTestCase()
{
    using namespace BadPictures;
    const QImage p = standard();
    const QImage other = pattern(23, p.size());
    const QImage third = pattern(24, p.size());
    const QImage holed = withHole(p);
    auto row = [&](const QByteArray &title, Row r) { m_rows.insert(title, r); };

    struct Format
    {
        const char *name;
        const char *extension;
        const char *otherExtension; // another chosen format's
        QByteArray animated;
        QByteArray oversized;
    };
    const QByteArray png = encode(p, "png");
    const QByteArray webp = encode(p, "webp");
    const QByteArray tiff = TiffWriter::encode({p});
    const QByteArray heic = encode(p, "heic");
    QVERIFY2(!heic.isEmpty(), "libheif has no HEVC encoder");
    const Format formats[] = {
        {"png", "png", "webp", AnimatedPictures::png({p, other, third}),
         withPngSize(png, 60000, 60000)},
        {"webp", "webp", "tif", AnimatedPictures::webp({p, other, third}),
         withWebpSize(webp, 16383, 16383)},
        {"tiff", "tiff", "heic", TiffWriter::encode({p, other, third}),
         TiffWriter::withSize(tiff, 60000, 60000)},
        {"heic", "heic", "png", HeifEncoder::encode({p, other, third}, 0),
         withHeifSize(heic, 60000, 60000)},
    };
    for (const Format &f : formats) {
        const QByteArray name = f.name;
        const QByteArray plain = name == "tiff" ? tiff : encode(p, f.name);
        const QByteArray file = QByteArray("entry.") + f.extension;
        row(name + ", plain", {file, plain});
        const QByteArray clear =
            name == "tiff" ? TiffWriter::encode({holed}) : encode(holed, f.name);
        row(name + " with transparency is laid on the canvas background",
            {file, clear, 0, onBackground(holed)});
        row(name + " of several frames shows its first", {file, f.animated});
        row(name + " cut short", {file, truncated(plain), DecodeFailure::InvalidPicture});
        row(name + " named ." + f.otherExtension, {QByteArray("entry.") + f.otherExtension, plain});
        row(name + " named .jpg", {"entry.jpg", plain});
        row(name + " whose header claims too much",
            {file, f.oversized, DecodeFailure::CannotProcess});
    }

    // Qt decodes 16-bit PNG to 8 bytes a pixel: 200 MB for these, past its
    // 128 MB limit, where 8-bit samples would take 100 MB.
    const QByteArray deep = encode(p.convertToFormat(QImage::Format_RGBX64), "png");
    row("16-bit PNG claiming 5000 x 5000",
        {"deep.png", withPngSize(deep, 5000, 5000), DecodeFailure::CannotProcess});
    // Each tile of a grid is a decode of its own, however small, and the
    // tiles together take the time of their pixels.
    row("HEIF grid of 1025 coded images",
        {"grid.heic", heifGrid(DecodeLimits::MaxCodedImages + 1), DecodeFailure::CannotProcess});
    row("HEIF grid whose tiles hold 800 megapixels",
        {"tiles.heic", heifGrid(200, 2048), DecodeFailure::CannotProcess});
    // Within both limits the grid reaches libheif, which finds no tile data.
    row("HEIF grid within the limits, without its tiles",
        {"empty.heic", heifGrid(DecodeLimits::MaxCodedImages), DecodeFailure::InvalidPicture});
    // libde265 makes the picture its sequence parameter set asks for, whatever
    // the properties say: 60000 x 60000 from a few hundred bytes.
    row("HEIF whose decoder configuration asks for 60000 x 60000",
        {"sequence.heic", heifSequenceClaiming(60000, 60000, false), DecodeFailure::CannotProcess});
    row("HEIF whose image data asks for 60000 x 60000",
        {"inband.heic", heifSequenceClaiming(60000, 60000, true), DecodeFailure::CannotProcess});
    row("HEIF whose sequence asks for 64 x 64, as its properties say",
        {"small.heic", heifSequenceClaiming(64, 64, true), DecodeFailure::InvalidPicture});
    row("HEIF shows its primary image, not its first",
        {"burst.heic", HeifEncoder::encode({other, p}, 1)});

    // Pictures larger than twice the canvas: libwebp decodes a still WebP
    // reduced, with its transparency; the JPEG twin is reduced by libjpeg.
    const QImage large = photoLike(QSize(640, 480));
    row("large WebP, decoded reduced", {"large.webp", encode(large, "webp"), 0, large});
    row("large lossless WebP, decoded reduced",
        {"lossless.webp", encode(large, "webp", 100), 0, large});
    const QImage largeHoled = withHole(large);
    row("large WebP with transparency, decoded reduced",
        {"clear.webp", encode(largeHoled, "webp"), 0, onBackground(largeHoled)});
    // A PNG made from a JPEG: whole where the JPEG is decoded reduced.
    const QImage photo = photoLike(QSize(1600, 1200));
    QImage decodedJpeg;
    QVERIFY(decodedJpeg.loadFromData(encode(photo, "jpeg", 90), "jpeg"));
    row("PNG made from its JPEG twin", {"fromjpeg.png", encode(decodedJpeg, "png"), 0, photo});
}

void TestFormats::eachFormatDecodesToItsTwinOrFails_data()
{
    QTest::addColumn<QByteArray>("title");
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        QTest::newRow(it.key().constData()) << it.key();
}

void TestFormats::eachFormatDecodesToItsTwinOrFails()
{
    QFETCH(QByteArray, title);
    const Row row = m_rows.value(title);
    ScratchFolder folder;
    const QByteArray twinPicture = encode(row.twin.isNull() ? standard() : row.twin, "jpeg", 90);
    // The entry is the smaller file, so it is the one a match moves.
    folder.add("twin.jpg", padTo(twinPicture, row.content.size() + 4096));
    folder.add(row.name, row.content);

    const RunResult result = scan(folder.root, {"twin.jpg", row.name}, PictureFormats::all());
    const bool failed = row.failure != 0;
    QCOMPARE(result.errors, failed ? QStringList{ExpectedTexts::loadFailure(
                                         QFile::decodeName(folder.path(row.name)), row.failure)}
                                   : QStringList{});
    QCOMPARE(result.count, 2);
    QCOMPARE(result.dupCount, failed ? 0 : 1);
    QCOMPARE(result.errCount, failed ? 1 : 0);
}

// A HEIF's size, as its header check reads it, is the picture libde265
// makes from the image's sequence parameter set (x265's, here), even where
// the declared sides are smaller.
void TestFormats::heifSizeIsTheDecodersOwn()
{
    const QByteArray heic = encode(pattern(25, QSize(640, 480)), "heic");
    QCOMPARE(PictureHeader::readHeif(heic).size, QSize(640, 480));
    const QByteArray understated = BadPictures::withHeifSize(heic, 64, 48);
    QCOMPARE(PictureHeader::readHeif(understated).size, QSize(640, 480));
    QCOMPARE(PictureDecoder::decodeBytes(understated, 0, PictureFormats::all()).image.size(),
             QSize(640, 480));
}

// With the standard formats the run is the one of JPEG, GIF and BMP alone:
// the other files are neither listed, counted nor opened, only counted as
// left out.
void TestFormats::standardFormatsLeaveTheOthersAlone()
{
    const QImage p = standard();
    ScratchFolder folder;
    folder.add("a.jpg", padTo(encode(p, "jpeg", 90), 1 << 20));
    const QList<std::pair<QByteArray, QByteArray>> others{
        {"b.png", encode(p, "png")},        {"c.WEBP", encode(p, "webp")},
        {"d.tif", TiffWriter::encode({p})}, {"e.heic", encode(p, "heic")},
        {"f.jpe", encode(p, "jpeg")},       {"g.heif", encode(p, "heic")}};
    for (const auto &[name, content] : others)
        folder.add(name, content);
    folder.add("notes.txt", "not a picture");
    const QStringList before = contentsOf(folder.root);

    const RunResult standardRun = scan(folder.root, {}, PictureFormats::standard());
    QCOMPARE(standardRun.count, 1);
    QCOMPARE(standardRun.dupCount, 0);
    QCOMPARE(standardRun.errors, QStringList{});
    QCOMPARE(standardRun.leftOut, qint64(others.size()));
    QCOMPARE(contentsOf(folder.root), before);

    const RunResult allRun = scan(folder.root, {}, PictureFormats::all());
    QCOMPARE(allRun.count, 1 + others.size());
    QCOMPARE(allRun.dupCount, others.size());
    QCOMPARE(allRun.errors, QStringList{});
    QCOMPARE(allRun.leftOut, 0);

    PictureFormats pngOnly;
    QString bad;
    QVERIFY(PictureFormats::parse(QStringLiteral("png"), pngOnly, bad));
    const RunResult pngRun = scan(folder.root, {}, pngOnly);
    QCOMPARE(pngRun.count, 1);
    QCOMPARE(pngRun.leftOut, qint64(others.size()));
}

// What a decode gave is kept for the next run of the same formats only: a
// PNG named .jpg is a failure to a standard run and a picture to one of all
// formats, whichever ran first.
void TestFormats::decodesKeptForOneChoiceServeNoOther()
{
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    ScratchFolder folder;
    const QImage p = standard();
    folder.add("twin.jpg", padTo(encode(p, "jpeg", 90), 1 << 20));
    folder.add("png.jpg", encode(p, "png"));
    const QList<QByteArray> order{"twin.jpg", "png.jpg"};
    for (int round = 0; round < 2; ++round) {
        const RunResult standardRun =
            scan(folder.root, order, PictureFormats::standard(), cache.path());
        QCOMPARE(standardRun.errCount, 1);
        QCOMPARE(standardRun.dupCount, 0);
        const RunResult allRun = scan(folder.root, order, PictureFormats::all(), cache.path());
        QCOMPARE(allRun.errCount, 0);
        QCOMPARE(allRun.dupCount, 1);
    }
}

QTEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
