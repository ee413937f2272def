/*
 * Checks by two tables which extension Module1::GetExt takes from a file name and which names
 * Module1::isImageName accepts. Names are passed as raw bytes, so they need not be valid UTF-8.
 */
#include "scan/files/getext.h"

#include <QTest>

class TestGetExt : public QObject
{
    Q_OBJECT
private slots:
    void getExt_data();
    void getExt();
    void imageFilter_data();
    void imageFilter();
};

void TestGetExt::getExt_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("ext");
    QTest::newRow("plain") << QByteArray("photo.jpg") << QByteArray("jpg");
    QTest::newRow("last dot wins, case kept") << QByteArray("a.b.GIF") << QByteArray("GIF");
    // A final dot and no dot at all give the same empty result, so a caller cannot tell them
    // apart.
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
    // Case is ignored here, although GetExt keeps it. A bare ".bmp" counts as a picture too.
    const char *listed[] = {"x.JPG", "x.jpeg", "x.Gif", "x.bmp", ".bmp", "x.JpEg"};
    for (const char *name : listed)
        QTest::newRow(name) << QByteArray(name) << true;
    // The whole extension has to match: "jpe" is too short, and the trailing space in "x.jpg "
    // belongs to the extension.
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

QTEST_APPLESS_MAIN(TestGetExt)
#include "tst_getext.moc"
