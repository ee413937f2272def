// SPDX-License-Identifier: GPL-3.0-or-later
// The promise a user relies on, checked over many random folders: whatever a
// run meets (duplicates, broken files, names taken in Tovix_Temp, a stop at
// any point, a failing file call, a file system lacking a feature), the file
// contents in the target folder and Tovix_Temp together are the same before
// and after, and nothing outside those two folders changes.

#include "scan/files/diskname.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
#include "scan/run/scanengine.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

using namespace tovix;

using namespace Fixtures;

namespace {

bool isTemporary(const QByteArray &name)
{
    return name.startsWith(".tovix-") && name.endsWith(".part");
}

// Regular files directly in a folder, name → content.
QMap<QByteArray, QByteArray> filesIn(const QByteArray &folder)
{
    QMap<QByteArray, QByteArray> found;
    for (const QByteArray &name : namesIn(folder)) {
        struct stat st;
        const QByteArray path = joinPath(folder, name);
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            found.insert(name, readFile(path));
    }
    return found;
}

// Every entry under base except the files directly in the target folder and
// in its holding folder: path → type and content.
QMap<QByteArray, QByteArray> everythingElse(const QByteArray &base, const QByteArray &target)
{
    QMap<QByteArray, QByteArray> found;
    const QByteArray holding = joinPath(target, "Tovix_Temp");
    std::function<void(const QByteArray &)> walk = [&](const QByteArray &folder) {
        for (const QByteArray &name : namesIn(folder)) {
            const QByteArray path = joinPath(folder, name);
            struct stat st;
            if (::lstat(path.constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (path != holding)
                    found.insert(path, "folder");
                if (path != holding)
                    walk(path);
            } else if (folder != target && folder != holding) {
                found.insert(path, QByteArray::number(st.st_mode) + ':' + readFile(path));
            }
        }
    };
    walk(base);
    return found;
}

QList<QByteArray> contentsOf(const QMap<QByteArray, QByteArray> &target,
                             const QMap<QByteArray, QByteArray> &holding)
{
    QList<QByteArray> all = target.values();
    for (auto it = holding.cbegin(); it != holding.cend(); ++it)
        if (!isTemporary(it.key()))
            all << it.value();
    std::sort(all.begin(), all.end());
    return all;
}

const char *const kExtensions[] = {"jpg", "JPG", "jpeg", "gif", "bmp", "Gif"};

} // namespace

class TestInvariant : public QObject
{
    Q_OBJECT
private slots:
    void contentsSurviveAnyRun_data();
    void contentsSurviveAnyRun();
};

void TestInvariant::contentsSurviveAnyRun_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 300; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestInvariant::contentsSurviveAnyRun()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QStringList story; // what this seed made, for the failure message

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    dir.setAutoRemove(false); // it cannot remove names that are not UTF-8
    const QByteArray base = QFile::encodeName(dir.path());
    const auto cleanup = qScopeGuard([&] { removeTree(base); });
    const QByteArray target = joinPath(base, "target");
    const QByteArray holding = joinPath(target, "Tovix_Temp");
    QCOMPARE(::mkdir(target.constData(), 0755), 0);

    // Pictures from a small pool, so duplicates are common, in random formats
    // and lengths; a few broken files and other files among them.
    const int pool = 1 + int(random.bounded(3));
    auto picture = [&](int which) {
        const QImage image = pattern(int(seed) * 10 + which);
        switch (random.bounded(3)) {
        case 0:
            return encode(image, "bmp");
        case 1:
            return encode(image, "gif");
        default:
            return encode(image, "jpg", 90);
        }
    };
    QList<QByteArray> names;
    const int count = 2 + int(random.bounded(7));
    for (int i = 0; i < count; ++i) {
        QByteArray name = "f" + QByteArray::number(i);
        if (random.bounded(6) == 0)
            name += random.bounded(2) ? " \x82\xa0" : " copy";
        name += '.';
        name += kExtensions[random.bounded(int(std::size(kExtensions)))];
        QByteArray content;
        switch (random.bounded(8)) {
        case 0:
            content = "not a picture " + QByteArray::number(i);
            break;
        case 1:
            content = picture(0).left(100 + int(random.bounded(200)));
            break;
        default:
            content = picture(int(random.bounded(pool)));
            if (random.bounded(3) == 0)
                content = padTo(content, content.size() + random.bounded(64));
        }
        QVERIFY(writeFile(joinPath(target, name), content));
        names << name;
    }
    QVERIFY(writeFile(joinPath(target, "notes.txt"), "kept as it is"));

    // Names already taken in Tovix_Temp by an earlier run.
    if (random.bounded(2)) {
        QCOMPARE(::mkdir(holding.constData(), 0755), 0);
        for (const QByteArray &name : names) {
            if (random.bounded(3) != 0)
                continue;
            QVERIFY(writeFile(joinPath(holding, name), picture(int(random.bounded(pool)))));
            if (random.bounded(2))
                QVERIFY(writeFile(joinPath(holding, DiskName::numbered(name, 2)), "older"));
        }
        story << QStringLiteral("holding folder with %1 files").arg(namesIn(holding).size());
    }

    // Things outside the two folders, which a run must not touch.
    QCOMPARE(::mkdir(joinPath(target, "sub").constData(), 0755), 0);
    QVERIFY(writeFile(joinPath(target, "sub/f0.jpg"), readFile(joinPath(target, names.first()))));
    QVERIFY(writeFile(joinPath(target, "sub/f1.jpg"), readFile(joinPath(target, names.first()))));
    QVERIFY(writeFile(joinPath(base, "beside.jpg"), readFile(joinPath(target, names.first()))));

    const auto targetBefore = filesIn(target);
    const auto holdingBefore = filesIn(holding);
    const QList<QByteArray> contentsBefore = contentsOf(targetBefore, holdingBefore);
    const auto outsideBefore = everythingElse(base, target);

    FaultyFileSystem fs;
    fs.order = names;
    std::shuffle(fs.order.begin(), fs.order.end(), random);
    switch (random.bounded(4)) {
    case 1:
        fs.noRenameNoReplace = true;
        story << QStringLiteral("no no-replace rename");
        break;
    case 2:
        fs.noRenameNoReplace = fs.noLinks = true;
        story << QStringLiteral("no no-replace rename, no links");
        break;
    case 3:
        fs.crossDevice = true;
        story << QStringLiteral("holding folder on another file system");
        break;
    }
    fs.shortWrites = random.bounded(2);
    // Without worker threads every file call is the run's own and can fail;
    // with them, decoding happens elsewhere and the run makes far fewer calls.
    ScanPolicy policy;
    switch (random.bounded(3)) {
    case 0:
        policy = ScanPolicy::literal();
        break;
    case 1:
        policy.decodeThreads = 0;
        break;
    }
    const int decodeThreads = policy.decodeThreads;
    story << QStringLiteral("reuse canvases %1, decode threads %2")
                 .arg(policy.fastWalk)
                 .arg(policy.decodeThreads);
    if (random.bounded(3) != 0) {
        // Not ENOENT: a file system that says an existing name is gone
        // would make any program remove what it thinks it moved.
        const int errors[] = {EIO, ENOSPC, EACCES, EROFS, EXDEV, EINVAL, EPERM, ENOMEM};
        fs.failAt = int(random.bounded(decodeThreads == 0 ? 120 : 40));
        fs.failError = errors[random.bounded(int(std::size(errors)))];
        story << QStringLiteral("call %1 fails with errno %2").arg(fs.failAt).arg(fs.failError);
    }

    RecordingHost host;
    host.folder = QFile::decodeName(target);
    host.settings.itti = random.bounded(3) == 0 ? 1 : 0;
    const int stopAt = random.bounded(2) ? 1 + int(random.bounded(15)) : 0;
    if (stopAt)
        host.onYield = [stopAt](RecordingHost &h) { h.stop = h.stop || h.yields >= stopAt; };
    story << QStringLiteral("exact mode %1, stop at yield %2").arg(host.settings.itti).arg(stopAt);

    ScanEngine engine(host, fs);
    engine.setPolicy(policy);
    engine.startTimer();
    engine.performRun();

    const QByteArray what = story.join(QStringLiteral("; ")).toUtf8();
    const auto targetAfter = filesIn(target);
    const auto holdingAfter = filesIn(holding);
    QVERIFY2(contentsOf(targetAfter, holdingAfter) == contentsBefore, what.constData());
    QVERIFY2(everythingElse(base, target) == outsideBefore, what.constData());

    // Files leave the target folder only as moves, and nothing already in
    // Tovix_Temp changes.
    for (auto it = targetAfter.cbegin(); it != targetAfter.cend(); ++it)
        QVERIFY2(targetBefore.value(it.key()) == it.value(), what.constData());
    for (auto it = holdingBefore.cbegin(); it != holdingBefore.cend(); ++it)
        QVERIFY2(holdingAfter.value(it.key()) == it.value(), what.constData());

    // The run ended with its summary (or, when the folder test itself was
    // failed, with the not-found message), and its counts tell the truth.
    QCOMPARE(host.messages.size(), 1);
    if (host.messages.first() != QStringLiteral("フォルダが見つかりません"))
        QVERIFY2(host.messages.first().startsWith(QStringLiteral("処理が終了しました。")),
                 what.constData());
    QCOMPARE(engine.DupCount(), qint64(targetBefore.size() - targetAfter.size()));
    QCOMPARE(engine.ErrCount(), qint64(host.errors.size()));
}

QTEST_GUILESS_MAIN(TestInvariant)
#include "tst_invariant.moc"
