// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/getext.h"
#include "scan/files/pictureformats.h"

#include <QTest>

using namespace tovix;

// Checks, on names and strings alone with no file opened, how an extension is cut from a file
// name, which names a choice of formats lists, and how a comma-separated list of formats is
// parsed. Each test runs once per row of its _data method and fetches the columns by name, so
// column names and types must match in both. The standard choice and the older image filter are
// held to the same answers, so a change to one alone fails here.
class TestGetExt : public QObject
{
    Q_OBJECT
private slots:
    void getExt_data();
    void getExt();
    void imageFilter_data();
    void imageFilter();
    void formatFilter_data();
    void formatFilter();
    void formatLists_data();
    void formatLists();
};

void TestGetExt::getExt_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("ext");
    QTest::newRow("plain") << QByteArray("photo.jpg") << QByteArray("jpg");
    QTest::newRow("last dot wins, case kept") << QByteArray("a.b.GIF") << QByteArray("GIF");
    // A final dot and a missing dot both give an empty result. QCOMPARE treats null and empty byte
    // arrays as equal, so these rows don't tell the two apart.
    QTest::newRow("ends in dot") << QByteArray("photo.") << QByteArray();
    QTest::newRow("no dot") << QByteArray("photo") << QByteArray();
    QTest::newRow("only an extension") << QByteArray(".bmp") << QByteArray("bmp");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("Japanese stem") << QByteArray("写真.JPEG") << QByteArray("JPEG");
    // Shift-JIS "表" is 0x95 0x5C: no byte of a multi-byte character is a dot.
    QTest::newRow("Shift-JIS stem") << QByteArray("\x95\x5c\x8e\xa6.jpg") << QByteArray("jpg");
}

void TestGetExt::getExt()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, ext);
    QCOMPARE(Module1::GetExt(name), ext);
}

void TestGetExt::imageFilter_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("listed");
    const char *listed[] = {"x.JPG", "x.jpeg", "x.Gif", "x.bmp", ".bmp", "x.JpEg"};
    for (const char *name : listed)
        QTest::newRow(name) << QByteArray(name) << true;
    // The whole text after the last dot has to match: "x.jpg.txt" is judged by "txt", and the
    // trailing space in "x.jpg " is part of its extension.
    const char *ignored[] = {"x.png", "x.jpe", "x", "x.", "x.jpg.txt", "x.jpg ", "xjpg"};
    for (const char *name : ignored)
        QTest::newRow(name) << QByteArray(name) << false;
}

void TestGetExt::imageFilter()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, listed);
    QCOMPARE(Module1::isImageName(name), listed);
}

void TestGetExt::formatFilter_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("standard"); // listed with JPEG, GIF and BMP alone
    QTest::addColumn<bool>("all");      // listed with every format
    QTest::newRow("x.JPG") << QByteArray("x.JPG") << true << true;
    QTest::newRow("x.Gif") << QByteArray("x.Gif") << true << true;
    QTest::newRow("x.jpe: JPEG, but not in the standard filter")
        << QByteArray("x.jpe") << false << true;
    for (const char *name : {"x.png", "x.PNG", "x.webp", "x.tif", "x.TIFF", "x.heic", "x.HEIF"})
        QTest::newRow(name) << QByteArray(name) << false << true;
    // Listed by neither choice, so leavesOut() has to be false for these as well: a file that is
    // no known picture isn't counted as left out.
    for (const char *name : {"x.avif", "x.png.txt", "x", "png", "x.", ".png "})
        QTest::newRow(name) << QByteArray(name) << false << false;
    QTest::newRow(".png, only an extension") << QByteArray(".png") << false << true;
}

// The standard choice is exactly the filter of today; every format lists
// its own extensions, and what one choice leaves out another would list.
void TestGetExt::formatFilter()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, standard);
    QFETCH(bool, all);
    QCOMPARE(PictureFormats::standard().lists(name), standard);
    QCOMPARE(Module1::isImageName(name), standard);
    QCOMPARE(PictureFormats::all().lists(name), all);
    // For x.png this expects true (all lists it, standard doesn't), for x.JPG false because it is
    // listed, and for x.avif false because no choice lists it.
    QCOMPARE(PictureFormats::standard().leavesOut(name), all && !standard);
    QVERIFY(!PictureFormats::all().leavesOut(name));
}

void TestGetExt::formatLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("names"); // empty: refused
    QTest::addColumn<QString>("bad");
    QTest::newRow("all") << "all" << PictureFormats::allNames() << QString();
    QTest::newRow("one") << "webp" << QStringList{"webp"} << QString();
    // Names come back once each and in a fixed order, not the order typed: "tiff,jpeg,tiff" gives
    // jpeg, tiff.
    QTest::newRow("in any order, twice")
        << "tiff,jpeg,tiff" << QStringList{"jpeg", "tiff"} << QString();
    QTest::newRow("the standard three")
        << "bmp,gif,jpeg" << QStringList{"jpeg", "gif", "bmp"} << QString();
    QTest::newRow("unknown name") << "png,jpg" << QStringList() << "jpg";
    QTest::newRow("upper case") << "PNG" << QStringList() << "PNG";
    // Parts aren't trimmed, so the refused name is reported with its leading space.
    QTest::newRow("space after a comma") << "png, webp" << QStringList() << " webp";
    QTest::newRow("empty") << "" << QStringList() << "";
    // "all" is accepted only as the entire list; beside another name it is refused like an unknown
    // one.
    QTest::newRow("all among others") << "png,all" << QStringList() << "all";
}

void TestGetExt::formatLists()
{
    QFETCH(QString, list);
    QFETCH(QStringList, names);
    QFETCH(QString, bad);
    PictureFormats formats = PictureFormats::all();
    // A starting value no row expects, so parse() must write this argument every time: empty on
    // success and for the empty list, otherwise the refused part.
    QString refused = QStringLiteral("unset");
    QCOMPARE(PictureFormats::parse(list, formats, refused), !names.isEmpty());
    QCOMPARE(refused, bad);
    if (!names.isEmpty())
        QCOMPARE(formats.names(), names);
    if (list == QLatin1String("bmp,gif,jpeg"))
        QVERIFY(formats.isStandard());
}

QTEST_APPLESS_MAIN(TestGetExt)
#include "tst_getext.moc"
