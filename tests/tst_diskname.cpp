// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/diskname.h"

#include <QTest>

using namespace tovix;

using DiskName::Maker;
using DiskName::Use;

namespace {

// Which of the four kinds of hidden name, if any, takes a name; -1 for none.
int kindOf(const QByteArray &name)
{
    int found = -1;
    // Each number from 0 to 3 packs a pair: half of it picks the Maker, the remainder the Use, so
    // 3 asks for Maker(1) with Use(1). The loop goes on after a match so that a second kind taking
    // the same name is noticed.
    for (int kind = 0; kind < 4; ++kind)
        if (DiskName::isHidden(name, Maker(kind / 2), Use(kind % 2))) {
            if (found >= 0)
                return -2; // taken by two kinds: never right
            found = kind;
        }
    return found;
}

// These must keep to the packing in kindOf, twice the Maker plus the Use: kRestorePart is 2, which
// unpacks to Maker(1) and Use(0).
constexpr int kMoverPart = 0, kMoverMoving = 1, kRestorePart = 2, kRestoreMoving = 3;

} // namespace

// The names of the program's own leftovers, removed or searched by their
// form alone: a name a user or another program chose must never fit one.
class TestDiskName : public QObject
{
    Q_OBJECT
private slots:
    void hiddenNames_data();
    void hiddenNames();
    void madeNamesAreRecognisedAsTheirOwnKind();
};

void TestDiskName::hiddenNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("mover's copy") << QByteArray(".tovix-123-4.part") << kMoverPart;
    QTest::newRow("mover's aside") << QByteArray(".tovix-9-10000.moving") << kMoverMoving;
    // This name also begins with the mover's ".tovix-", so if the mover's form took it too, kindOf
    // would give -2 and the row would fail.
    QTest::newRow("restore's copy") << QByteArray(".tovix-restore-1-2.part") << kRestorePart;
    QTest::newRow("restore's aside") << QByteArray(".tovix-restore-1-2.moving") << kRestoreMoving;
    QTest::newRow("journal") << QByteArray(".tovix-journal") << -1;
    QTest::newRow("compaction") << QByteArray(".tovix-journal-1-2.compacting") << -1;
    QTest::newRow("letter in pid") << QByteArray(".tovix-12a-4.part") << -1;
    QTest::newRow("no pid") << QByteArray(".tovix--4.part") << -1;
    QTest::newRow("no count") << QByteArray(".tovix-123-.part") << -1;
    QTest::newRow("no dash") << QByteArray(".tovix-123.part") << -1;
    QTest::newRow("three numbers") << QByteArray(".tovix-1-2-3.part") << -1;
    QTest::newRow("signed number") << QByteArray(".tovix-+1-2.part") << -1;
    QTest::newRow("picture's extension after") << QByteArray(".tovix-1-2.part.jpg") << -1;
    QTest::newRow("something before") << QByteArray("x.tovix-1-2.part") << -1;
    QTest::newRow("other case") << QByteArray(".tovix-1-2.PART") << -1;
    // In a regular expression a plain $ also matches before a final newline, so a check built that
    // way would wrongly take this name.
    QTest::newRow("newline after") << QByteArray(".tovix-restore-1-2.part\n") << -1;
    // The length is passed because a QByteArray built from the bare literal would end at the NUL,
    // leaving only ".tovix-1".
    QTest::newRow("NUL inside") << QByteArray(".tovix-1\0-2.part", 17) << -1;
    QTest::newRow("head and suffix only") << QByteArray(".tovix-.part") << -1;
    QTest::newRow("restore's with no numbers") << QByteArray(".tovix-restore-.moving") << -1;
    QTest::newRow("picture") << QByteArray("photo.jpg") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestDiskName::hiddenNames()
{
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    QCOMPARE(kindOf(name), kind);
}

void TestDiskName::madeNamesAreRecognisedAsTheirOwnKind()
{
    for (int kind = 0; kind < 4; ++kind)
        for (const unsigned n : {1u, 4294967295u}) {
            // The ends of the range are tried: 4294967295 is the largest 32-bit unsigned value,
            // ten digits long. Comparing through kindOf also proves that no other kind takes the
            // made name.
            const QByteArray name = DiskName::hidden(Maker(kind / 2), Use(kind % 2), n);
            QVERIFY2(kindOf(name) == kind, name.constData());
        }
}

QTEST_APPLESS_MAIN(TestDiskName)
#include "tst_diskname.moc"
