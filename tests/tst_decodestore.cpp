// SPDX-License-Identifier: GPL-3.0-or-later
// The store of earlier decodes changes nothing a user sees: a run with a warm
// store shows, moves and reports exactly what a run without one does, however
// the files changed since, and whatever state the store itself is in.

#include "scan/decode/picturedecoder.h"
#include "scan/files/folderlisting.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"
#include "scan/run/verdictpool.h"
#include "scan/store/decodestore.h"
#include "scan/threads/threadgroup.h"
#include "tests/support/faultyfilesystem.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

using namespace tovix;

using namespace Fixtures;

namespace {

// The one file every folder has that a test changes: a BMP whose twin is a
// copy, so that rewriting it with another picture of the same length turns a
// move into none.
const QByteArray kChanging = "changing.bmp";
QByteArray changingPicture(int seed)
{
    // The size is fixed, so bitmaps of different seeds have the same length and a rewrite cannot
    // be told from the original by its size.
    return encode(pattern(seed, QSize(90, 60)), "bmp");
}

// A seeded random folder: pictures with copies of other sizes, formats and
// qualities, unrelated and broken files.
QList<QByteArray> fillRandom(const QByteArray &root, quint32 seed)
{
    // All choices come from this one generator, so two calls with the same seed write the same
    // files and return the same order. FolderPair depends on that.
    QRandomGenerator random(seed);
    const char *formats[] = {"jpeg", "bmp", "gif"};
    const char *extensions[] = {"jpg", "bmp", "gif"};
    QList<QByteArray> names;
    auto add = [&](const QByteArray &content, int format) {
        // The number is the count of names so far, so names cannot clash: the first file may be
        // 0.jpg and the next 1.bmp.
        const QByteArray name = QByteArray::number(names.size()) + '.' + extensions[format];
        writeFile(joinPath(root, name), content);
        names << name;
    };
    // One to three pictures. The pattern seeds of different folders do not overlap: folder 7 uses
    // 71 to 73 at most, folder 8 starts at 81, and all stay above the small seeds given to
    // changingPicture().
    for (int p = 1 + int(random.bounded(3)); p > 0; --p) {
        const QImage picture = pattern(int(seed) * 10 + p, QSize(90, 60));
        const int format = int(random.bounded(3));
        const QByteArray original = encode(picture, formats[format], 90);
        add(original, format);
        // Zero to three copies. A copy is either the same bytes under a new name, which keeps the
        // original's format, or a picture of 45 to 104 by 30 to 69 pixels, encoded anew in format
        // f with a quality of 60 to 89.
        for (int c = int(random.bounded(4)); c > 0; --c) {
            const int f = int(random.bounded(3));
            if (random.bounded(2))
                add(original, format);
            else
                add(encode(
                        picture.scaled(45 + int(random.bounded(60)), 30 + int(random.bounded(40))),
                        formats[f], 60 + int(random.bounded(30))),
                    f);
        }
    }
    // Seeds from 5001 up are used for nothing else, so this picture is a copy of none of the
    // others.
    add(encode(pattern(5000 + int(seed), QSize(70, 50)), "bmp"), 1);
    // The broken file carries a .jpg name and holds either plain text or no bytes at all.
    add(random.bounded(2) ? QByteArray("not a picture") : QByteArray(), 0);
    writeFile(joinPath(root, kChanging), changingPicture(1));
    writeFile(joinPath(root, "twin.bmp"), changingPicture(1));
    names << kChanging << "twin.bmp";
    // The shuffle draws from the same generator, so the order is as repeatable as the contents.
    std::shuffle(names.begin(), names.end(), random);
    return names;
}

// Two folders of the same content: one run with a store, one without.
struct FolderPair
{
    QTemporaryDir warm;
    QTemporaryDir cold;
    // One order serves both folders, as they hold the same names; the two runs could not be
    // compared if they took the files in different orders.
    QList<QByteArray> order;
    QByteArray warmRoot() const { return QFile::encodeName(warm.path()); }
    QByteArray coldRoot() const { return QFile::encodeName(cold.path()); }
};

// What one run leaves to compare: the texts the host recorded, the observer's calls in order, and
// the contents of the folder and of its Tovix_Temp once the run is over.
struct Outcome
{
    QStringList states;
    QStringList events;
    QStringList left;
    QStringList held;
};

// Turns each observer call into a line of text, so that two runs can be compared as lists and a
// difference shows in order, name or number.
class EventLog : public ScanObserver
{
public:
    QStringList lines;
    void moveStarting(const MovePlan &p) override
    {
        // The colours come from the store when a warm run's files do.
        lines << "move " + QString::fromUtf8(p.name) + " kept " + QString::fromUtf8(p.keptName) +
                     QStringLiteral(" colours %1 apart").arg(p.pairSignals.colourDifference);
    }
    void loadFailed(const QByteArray &name, int number) override
    {
        lines << QStringLiteral("failed %1 %2").arg(QString::fromUtf8(name)).arg(number);
    }
    void runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped) override
    {
        lines << QStringLiteral("end %1 %2 %3 %4").arg(count).arg(moved).arg(errors).arg(stopped);
    }
};

// One run of the engine; the store's writer is waited for.
Outcome runIn(const QByteArray &root, const QList<QByteArray> &order, const QString &cache,
              int step, bool dryRun = false)
{
    OrderedFileSystem fs;
    fs.order = order;
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    host.settings.step = step;
    EventLog log;
    Outcome outcome;
    {
        // The engine lives only in this block, so it is gone before the wait below, while the file
        // system, host and log it refers to outlive it.
        ScanEngine engine(host, fs);
        ScanPolicy policy;
        policy.dryRun = dryRun;
        policy.decodeCache = cache;
        engine.setPolicy(policy);
        engine.addObserver(&log);
        engine.startTimer();
        engine.performRun();
    }
    // QVERIFY returns without a value when it fails, which a function returning an Outcome cannot
    // do, hence the lambda. A failure marks the test as failed but the code after it still runs.
    [&] { QVERIFY(ThreadGroup::everyThread().waitFor(30000)); }();
    for (QString line : host.statesAtBoxes()) {
        // The time taken differs from run to run, so a line ending in a tab and "0.42(s)" is made
        // to end in a tab and "(time)(s)".
        line.replace(QRegularExpression("\t[0-9.e+-]+\\(s\\)$"), "\t(time)(s)");
        // The two folders of a pair have different paths, which would make every line that names
        // the folder differ.
        outcome.states << line.replace(host.folder, "<folder>");
    }
    outcome.events = log.lines;
    outcome.left = contentsOf(root);
    outcome.held = contentsOf(joinPath(root, "Tovix_Temp"));
    return outcome;
}

// A failed QCOMPARE leaves only this helper, so the caller goes on with its own checks; the test
// still counts as failed.
void compareOutcomes(const Outcome &warm, const Outcome &cold)
{
    QCOMPARE(warm.states, cold.states);
    QCOMPARE(warm.events, cold.events);
    QCOMPARE(warm.left, cold.left);
    QCOMPARE(warm.held, cold.held);
}

DecodeStore::Shape shapeAt(int step)
{
    return {step, PicSlots::kCanvasSide};
}

// The descriptor is needed only while the store is being set up, as callers go on using the store
// after it is closed.
std::shared_ptr<DecodeStore> storeOf(const QString &cache, const QByteArray &root, int step)
{
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    auto store = DecodeStore::forFolder(cache, fd, shapeAt(step));
    ::close(fd);
    return store;
}

} // namespace

class TestDecodeStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void warmRunSameAsCold_data();
    void warmRunSameAsCold();
    void storeUsedOnlyForTheSameFile();
    void damagedBytesIgnored();
    void storeBeyondTheReadLimitNotRead();
    void damagedStoreInPlace_data();
    void damagedStoreInPlace();
    void twoWritersLeaveAWholeStore();
    void unusableCacheFolder();

private:
    // Folders written before the test began: their change times are older
    // than the store's settling time, so a first run keeps them.
    FolderPair &takePair();
    // Held by pointer because a QTemporaryDir cannot be copied, and so that the references
    // takePair() returns stay good. The folders are deleted with the test object.
    std::vector<std::unique_ptr<FolderPair>> m_pairs;
    size_t m_taken = 0;
    QTemporaryDir m_cacheRoot;
    int m_caches = 0;
    QString freshCache()
    {
        // Neither the numbered folder nor the one below it exists yet, so a store that saves here
        // has to make both. The count goes up on each call, so tests never share a cache.
        return m_cacheRoot.path() + QStringLiteral("/c%1/tovix").arg(++m_caches);
    }
};

void TestDecodeStore::initTestCase()
{
    // Each test or data row that needs a pair uses up one: 18 for the warm runs, 6 for the damaged
    // stores, 2 for the unusable caches and 2 for single tests, 28 of the 40. A new row needs no
    // change here until that reserve is gone.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        auto pair = std::make_unique<FolderPair>();
        pair->order = fillRandom(pair->warmRoot(), seed);
        // The order returned here is dropped, since the same seed has just given the same one for
        // the warm folder.
        fillRandom(pair->coldRoot(), seed);
        m_pairs.push_back(std::move(pair));
    }
    // One wait after all folders are written serves every test. The division drops any part of a
    // millisecond, which the extra 100 covers.
    QTest::qSleep(int(DecodeStore::kSettleNs / 1000000) + 100);
}

FolderPair &TestDecodeStore::takePair()
{
    // A pair is never handed out twice, since runs move files and tests rewrite them. Asking for
    // more than were made throws from at().
    return *m_pairs.at(m_taken++);
}

void TestDecodeStore::warmRunSameAsCold_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<QString>("change");
    // Three rounds of six changes give 18 rows, and each row gets a folder of other content from
    // takePair().
    for (int seed = 0; seed < 3; ++seed)
        for (const char *change :
             {"none", "mtime set back", "saved over", "renamed", "other step", "older format"})
            QTest::addRow("%d %s", seed, change) << seed << QString::fromLatin1(change);
}

void TestDecodeStore::warmRunSameAsCold()
{
    QFETCH(QString, change);
    FolderPair &pair = takePair();
    const QString cache = freshCache();
    const int step = 3;
    // A dry run fills the store and moves nothing.
    runIn(pair.warmRoot(), pair.order, cache, step, true);
    // Without this check the test could pass with an empty store, when both runs would be cold
    // ones.
    QVERIFY(storeOf(cache, pair.warmRoot(), step)->loadedEntries() > 0);

    QList<QByteArray> order = pair.order;
    int warmStep = step;
    // The same change is made in both folders, so the cold run stays a fair measure for the warm
    // one.
    for (const QByteArray &root : {pair.warmRoot(), pair.coldRoot()}) {
        const QByteArray path = joinPath(root, kChanging);
        if (change == "mtime set back") {
            // Same file, same length and same modification time: what still differs is the change
            // time, which a program cannot set back.
            QVERIFY(rewriteKeepingTimes(path, changingPicture(2)));
        } else if (change == "saved over") {
            // QSaveFile writes a new file and renames it over the old one on commit, as many
            // editors do, so the name now stands for another file.
            QSaveFile file(QFile::decodeName(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(changingPicture(3));
            QVERIFY(file.commit());
        } else if (change == "renamed") {
            QCOMPARE(::rename(path.constData(), joinPath(root, "renamed.bmp").constData()), 0);
        }
    }
    // Done once after the loop, because both folders share this order; a second replacement would
    // no longer find the old name.
    if (change == "renamed")
        order.replace(order.indexOf(kChanging), "renamed.bmp");
    // The store was filled at step 3, so its samples do not fit this run. The cold run uses step 5
    // as well.
    if (change == "other step")
        warmStep = 5;
    if (change == "older format") {
        QFile file(storeOf(cache, pair.warmRoot(), step)->path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes[8] = char(bytes[8] - 1); // the format's version
        // Reading left the position at the end; without the seek the old bytes would stay in front
        // and a second copy would follow them.
        file.seek(0);
        file.write(bytes);
    }
    const Outcome warm = runIn(pair.warmRoot(), order, cache, warmStep);
    const Outcome cold = runIn(pair.coldRoot(), order, QString(), warmStep);
    compareOutcomes(warm, cold);
    // The twin is judged against what changing.bmp holds now.
    const bool twinMoves = change == "none" || change == "renamed" || change == "other step" ||
                           change == "older format";
    // Either file of the twin pair may be the one moved, so both wordings of the event count:
    // "move twin.bmp" and "kept twin.bmp". Looking at the cold run is enough, as the warm one has
    // just been compared with it.
    QCOMPARE(cold.events.join('\n').contains("move twin.bmp") ||
                 cold.events.join('\n').contains("kept twin.bmp"),
             twinMoves);
    // A file changed just before the run is kept, with its bytes to be checked.
    if (change == "saved over" || change == "mtime set back") {
        struct stat st;
        // The file is still in the folder to be looked up, since with another picture in it there
        // is no twin to move it for.
        QCOMPARE(::stat(joinPath(pair.warmRoot(), kChanging).constData(), &st), 0);
        bool ifSameBytes = false;
        QVERIFY(
            storeOf(cache, pair.warmRoot(), warmStep)->find(FileIdentity::of(st), &ifSameBytes));
        QVERIFY(ifSameBytes);
    }
}

namespace {

// Every decode of the folder through the pool with this store: each name's
// identity, bytes' hash, failure and first sample.
struct PoolDecode
{
    FileIdentity identity;
    quint64 bytesHash = 0;
    int failure = 0;
    float first = 0;
    // Copied out of the pool, and left empty for a file that failed.
    std::vector<float> values;
};
// The store may not be null, and its shape must be the one for this step, because its sample count
// says how many values are copied from each decode.
std::map<QByteArray, PoolDecode> decodeThroughPool(const QByteArray &root,
                                                   const QList<QByteArray> &order,
                                                   std::shared_ptr<DecodeStore> store, int step,
                                                   FileSystem &fs)
{
    const int folderFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    VerdictPool::Setup setup;
    setup.fs = &fs;
    setup.folderFd = folderFd;
    for (const QByteArray &name : order) {
        setup.names.push_back(name);
        // Lengths are read without going through fs, so a test that watches the reads of fs does
        // not see these.
        setup.lengths.push_back(readFile(joinPath(root, name)).size());
    }
    CompareSettings settings;
    settings.step = step;
    setup.settings = effectiveSettings(settings);
    setup.side = PicSlots::kCanvasSide;
    setup.store = store;
    PictureDecoder decoder(fs);
    auto pool = std::make_shared<VerdictPool>(decoder, setup);
    pool->startWorkers(0);
    // This thread helps until there is nothing left to take, and the check below then demands that
    // every file is decoded.
    while (pool->helpOnce()) {
    }
    for (int i = 0; i < pool->count(); ++i)
        [&] { QVERIFY(pool->isDecoded(i)); }();
    std::map<QByteArray, PoolDecode> decodes;
    int at = 0;
    pool->forEachDecode([&](const FileIdentity &identity, quint64 hash, int failure,
                            const float *values, const ColourSignature &) {
        // The callback gives no name, so the results are matched by position: this relies on one
        // call for each file, in the order of setup.names.
        PoolDecode &d = decodes[order.at(at++)];
        // The values are not touched when the decode failed.
        d = {identity, hash, failure, failure ? 0.f : values[0], {}};
        if (!failure)
            d.values.assign(values, values + store->shape().samples);
    });
    pool->cancel();
    ::close(folderFd);
    return decodes;
}

} // namespace

void TestDecodeStore::storeUsedOnlyForTheSameFile()
{
    // Through the pool itself: a store whose samples are all a mark no decode
    // gives shows which files took theirs from it.
    FolderPair &pair = takePair();
    const QString cache = freshCache();
    const int step = 4;
    const QByteArray root = pair.warmRoot();
    OrderedFileSystem plain;
    auto store = storeOf(cache, root, step);
    std::vector<DecodeStore::Record> records;
    constexpr float kMark = -7.f;
    // Two unchanged pictures whose entries say their bytes must be checked:
    // one with the bytes' hash, one with another.
    QByteArray checked;
    QByteArray checkedOther;
    // The first pass runs against an empty cache, so these are true decodes. Their identities and
    // hashes are kept for the records and only the samples are replaced by the mark.
    for (const auto &[name, d] : decodeThroughPool(root, pair.order, store, step, plain)) {
        QVERIFY2(d.bytesHash != 0 || d.failure, name.constData());
        records.push_back({d.identity, d.failure, d.bytesHash, {}, false, {}});
        if (d.failure)
            continue;
        records.back().values.assign(size_t(store->shape().samples), kMark);
        // These two files are changed further down, while the entries picked below must belong to
        // files that stay as they are.
        if (name == kChanging || name == "twin.bmp")
            continue;
        if (checked.isEmpty()) {
            checked = name;
            records.back().checkBytes = true;
        } else if (checkedOther.isEmpty()) {
            checkedOther = name;
            records.back().checkBytes = true;
            // The file cannot match this hash, so its entry must be passed over and the picture
            // decoded again.
            records.back().bytesHash += 1;
        }
    }
    // Two such pictures always exist: fillRandom() writes at least one picture with its copies and
    // the unrelated one.
    QVERIFY(!checkedOther.isEmpty());
    QVERIFY(store->saveRecords(records));

    // Renamed (its change time moves) and rewritten in place with its times
    // set back: only the bytes tell the second from the first.
    QCOMPARE(
        ::rename(joinPath(root, "twin.bmp").constData(), joinPath(root, "moved.bmp").constData()),
        0);
    QVERIFY(rewriteKeepingTimes(joinPath(root, kChanging), changingPicture(4)));
    QList<QByteArray> order = pair.order;
    order.replace(order.indexOf("twin.bmp"), "moved.bmp");

    // Which files had bytes read from them.
    FaultyFileSystem fs;
    std::mutex noted;
    QSet<QByteArray> readFrom;
    fs.rule(FaultyFileSystem::Call::Read).before([&](const QByteArray &path) {
        // The hook may be called from more than one thread, so the set is guarded.
        std::lock_guard<std::mutex> lock(noted);
        readFrom.insert(path.mid(path.lastIndexOf('/') + 1));
    });
    const auto decodes = decodeThroughPool(root, order, storeOf(cache, root, step), step, fs);
    QSet<QByteArray> fromStore;
    for (const auto &[name, d] : decodes)
        if (!d.failure && d.first == kMark)
            fromStore.insert(name);
    QSet<QByteArray> pictures;
    for (const auto &[name, d] : decodes)
        if (!d.failure)
            pictures.insert(name);
    // Files that failed have no samples to carry the mark, so only pictures are counted. Of these,
    // the rewritten one and the one with the wrong hash must have been decoded anew.
    QSet<QByteArray> expected = pictures;
    expected.remove(kChanging);
    expected.remove(checkedOther);
    QCOMPARE(fromStore, expected);
    QVERIFY(fromStore.contains("moved.bmp"));
    QVERIFY(fromStore.contains(checked));
    // Unchanged pictures are not even read; the renamed one is, for its hash,
    // and so are those whose entries ask for it.
    QSet<QByteArray> readPictures;
    // Reads of files that hold no picture are left out of the comparison.
    for (const QByteArray &name : readFrom)
        if (pictures.contains(name))
            readPictures.insert(name);
    QCOMPARE(readPictures, (QSet<QByteArray>{kChanging, "moved.bmp", checked, checkedOther}));
}

// Tests the stored format in memory, with no run: encode() makes one good store of three entries,
// and decode() must then refuse every altered form of it. Each byte of that store costs two
// decodes in the loops below, so its size sets how long the test takes.
void TestDecodeStore::damagedBytesIgnored()
{
    QTemporaryDir folder;
    const auto store = storeOf(m_cacheRoot.path(), QFile::encodeName(folder.path()), 40);
    std::vector<DecodeStore::Record> records(3);
    for (int r = 0; r < 3; ++r) {
        // The three identities differ in one field only, 10, 11 and 12, so a lookup that ignored
        // it would return the wrong entry.
        records[size_t(r)].identity = {1, quint64(10 + r), 100, 5, 6};
        records[size_t(r)].values.assign(size_t(store->shape().samples), float(r));
    }
    records[1].values.clear();
    records[1].failure = DecodeFailure::InvalidPicture;
    records[2].bytesHash = 0xfeed;
    // A colour beside the first one's samples; the third has none.
    for (size_t b = 0; b < records[0].colour.chroma.size(); ++b)
        records[0].colour.chroma[b] = qint8(int(b) * 9 - 128);
    records[0].colour.known = true;
    const QByteArray whole = store->encode(records);
    QVERIFY(store->decode(whole));
    // Starts as true, so the check for false below shows that find() clears it for an exact match.
    bool ifSameBytes = true;
    const DecodeStore::Entry *coloured = store->find(records[0].identity, &ifSameBytes);
    QVERIFY(coloured && coloured->colour);
    QCOMPARE(ColourSignature::fromBytes(coloured->colour).chroma, records[0].colour.chroma);
    QVERIFY(!store->find(records[2].identity, &ifSameBytes)->colour);
    QVERIFY(store->find(records[2].identity, &ifSameBytes));
    QVERIFY(!ifSameBytes);
    // A different change time alone still finds the entry, but sets ifSameBytes: the caller must
    // compare the hash before using it. Once the modification time differs too, nothing is found.
    FileIdentity other = records[2].identity;
    other.changedNs += 1;
    const DecodeStore::Entry *renamed = store->find(other, &ifSameBytes);
    QVERIFY(renamed && ifSameBytes && renamed->bytesHash == 0xfeed);
    other.modifiedNs += 1;
    QVERIFY(!store->find(other, &ifSameBytes));

    // Every shorter length is refused, from no bytes to all but one, and so is a single byte too
    // many.
    for (qsizetype cut = 0; cut < whole.size(); ++cut)
        QVERIFY2(!store->decode(whole.left(cut)), qPrintable(QString::number(cut)));
    QVERIFY(!store->decode(whole + 'x'));
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray flipped = whole;
        // Flips one bit in each byte in turn, a different one each time: bit 0 of byte 0, bit 1 of
        // byte 9. The header is included, although the checksum covers only what follows it.
        flipped[at] = char(flipped[at] ^ (1 << (at % 8)));
        QVERIFY2(!store->decode(flipped), qPrintable(QString::number(at)));
        // A refused decode leaves nothing to find, not even the entries that the good decode above
        // had loaded.
        QVERIFY(!store->find(records[0].identity, &ifSameBytes));
    }
    // Counts far beyond the bytes, with the checksum made right: refused
    // before anything is allocated for them.
    const int header = 80;
    // The checksum fills the last 16 bytes of the header, 64 to 79, and is taken over everything
    // from byte 80 on. Entries changed on purpose need it made again, or the checksum alone would
    // get them refused.
    auto resum = [&](QByteArray bytes) {
        const QByteArray sum = DecodeStore::checksum(bytes.mid(header));
        bytes.replace(header - 16, 16, sum);
        return bytes;
    };
    QByteArray hugeEntries = whole;
    // The entry count lies in the header, outside the checksum, so this one needs no new sum.
    hugeEntries.replace(48, 4, QByteArray(4, char(0xff)));
    QVERIFY(!store->decode(hugeEntries));
    QByteArray hugeValues = whole;
    // The value count is at byte 56 of an entry. Lowest byte first, these four read as 2147483647,
    // and the four 0xff bytes further down as -1.
    hugeValues.replace(header + 56, 4, QByteArray("\xff\xff\xff\x7f", 4));
    QVERIFY(!store->decode(resum(hugeValues)));
    QByteArray negativeValues = whole;
    negativeValues.replace(header + 56, 4, QByteArray("\xff\xff\xff\xff", 4));
    QVERIFY(!store->decode(resum(negativeValues)));
    // The flags, checksum made right: an unknown one, a colour said to follow
    // a failure's or the third's values where none does, none said to follow
    // the first's values where one does.
    const qint64 first = header;
    // An entry is 60 fixed bytes, then four bytes for each sample, then the colour if it has one.
    // The second entry is a failure with neither, so the third starts just 60 bytes after it.
    const qint64 second = first + 60 + store->shape().samples * 4 + ColourSignature::kBytes;
    const qint64 third = second + 60;
    for (const auto &[at, flags] :
         std::vector<std::pair<qint64, char>>{{first, 4}, {first, 0}, {second, 2}, {third, 2}}) {
        QByteArray damaged = whole;
        // The flags are at byte 52 of an entry; the value 2 says that a colour follows.
        damaged[at + 52] = flags;
        QVERIFY2(!store->decode(resum(damaged)), qPrintable(QString::number(at)));
    }
    // Shows that resum() makes a correct sum, so the refusals above come from the damaged fields
    // and not from the checksum.
    QVERIFY(store->decode(resum(whole)));
}

void TestDecodeStore::storeBeyondTheReadLimitNotRead()
{
    // The run lets the store take no more than its memory budget.
    FolderPair &pair = takePair();
    const QString cache = freshCache();
    runIn(pair.warmRoot(), pair.order, cache, 3, true);
    const qint64 size = QFileInfo(storeOf(cache, pair.warmRoot(), 3)->path()).size();
    // A store that was never written would have size 0 and make the limits below meaningless.
    QVERIFY(size > 100);
    // The limit is inclusive: a store of exactly that many bytes is loaded, while one byte less
    // loads nothing. It is set before the entries are first asked for.
    for (const qint64 limit : {size - 1, size}) {
        auto store = storeOf(cache, pair.warmRoot(), 3);
        store->setReadLimit(limit);
        QCOMPARE(store->loadedEntries() > 0, limit == size);
    }
}

void TestDecodeStore::damagedStoreInPlace_data()
{
    QTest::addColumn<QString>("damage");
    for (const char *damage : {"cut short", "garbage", "link", "fifo", "folder", "other user"})
        QTest::newRow(damage) << QString::fromLatin1(damage);
}

void TestDecodeStore::damagedStoreInPlace()
{
    QFETCH(QString, damage);
    FolderPair &pair = takePair();
    const QString cache = freshCache();
    const int step = 3;
    runIn(pair.warmRoot(), pair.order, cache, step, true);
    const QString path = storeOf(cache, pair.warmRoot(), step)->path();
    const QByteArray file = QFile::encodeName(path);
    const QByteArray whole = readFile(file);
    QVERIFY(whole.size() > 100);
    if (damage == "cut short") {
        QVERIFY(writeFile(file, whole.left(whole.size() / 2)));
    } else if (damage == "garbage") {
        QByteArray bytes = whole;
        // Starts beyond the 80-byte header and inverts bytes 100, 137, 174 and so on, so the
        // header stays whole and only the entries are wrong.
        for (qsizetype at = 100; at < bytes.size(); at += 37)
            bytes[at] = char(~bytes[at]);
        QVERIFY(writeFile(file, bytes));
    } else {
        const QByteArray elsewhere = QFile::encodeName(m_cacheRoot.path()) + "/elsewhere";
        // A complete, valid store, so that what the link leads to would load if it were followed:
        // the refusal must come from the kind of file. The fifo has no writer, so an ordinary open
        // for reading would hang the run.
        QVERIFY(writeFile(elsewhere, whole));
        ::unlink(file.constData());
        if (damage == "link")
            QCOMPARE(::symlink(elsewhere.constData(), file.constData()), 0);
        else if (damage == "fifo")
            QCOMPARE(::mkfifo(file.constData(), 0600), 0);
        else if (damage == "folder")
            QCOMPARE(::mkdir(file.constData(), 0700), 0);
        else {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            // The content is valid here too; only the owner is wrong.
            QVERIFY(writeFile(file, whole));
            QCOMPARE(::chown(file.constData(), 12345, 12345), 0);
        }
    }
    // Checked before the run, as the run may put a good store in its place.
    QVERIFY(storeOf(cache, pair.warmRoot(), step)->loadedEntries() == 0);
    const Outcome warm = runIn(pair.warmRoot(), pair.order, cache, step);
    const Outcome cold = runIn(pair.coldRoot(), pair.order, QString(), step);
    compareOutcomes(warm, cold);
    // Rebuilt, but never through a link or into a folder.
    struct stat st;
    // lstat, because stat would follow a link left in place and report the regular file behind it.
    QCOMPARE(::lstat(file.constData(), &st), 0);
    if (damage == "folder") {
        QVERIFY(S_ISDIR(st.st_mode));
    } else {
        // Everything but the folder has been replaced by a new file that belongs to the user
        // running the test and is closed to others, even where another user's file stood.
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(st.st_uid, ::geteuid());
    }
}

void TestDecodeStore::twoWritersLeaveAWholeStore()
{
    QTemporaryDir folder;
    const QString cache = freshCache();
    auto store = storeOf(cache, QFile::encodeName(folder.path()), 2);
    auto recordsOf = [&](int count) {
        std::vector<DecodeStore::Record> records(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            records[size_t(r)].identity = {1, quint64(r + 1), 100, 5, 6};
            records[size_t(r)].values.assign(size_t(store->shape().samples), float(r));
        }
        return records;
    };
    const auto few = recordsOf(3);
    const auto many = recordsOf(40);
    // Both threads may set it, and it is checked after the joins because QVERIFY belongs on the
    // test's own thread.
    std::atomic<bool> failed{false};
    auto writer = [&](const std::vector<DecodeStore::Record> &records) {
        for (int i = 0; i < 20; ++i)
            if (!store->saveRecords(records))
                failed = true;
    };
    // std::thread copies its arguments, so each writer has its own records and the two share only
    // the store and the flag.
    std::thread a(writer, few);
    std::thread b(writer, many);
    a.join();
    b.join();
    QVERIFY(!failed);
    QVERIFY(store->decode(readFile(QFile::encodeName(store->path()))));
    const size_t loaded = storeOf(cache, QFile::encodeName(folder.path()), 2)->loadedEntries();
    // The last save to finish wins as a whole: 3 entries or 40, never a mixture.
    QVERIFY(loaded == 3 || loaded == 40);
    // One file in the cache after 40 saves means that no temporary file is left behind.
    QCOMPARE(namesIn(QFile::encodeName(cache)).size(), 1);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(cache).constData(), &st), 0);
    // The store made this folder itself, since freshCache() only gives a path, and must have
    // closed it to other users.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void TestDecodeStore::unusableCacheFolder()
{
    // Under a file, so that no one can make it; and one that may not be written.
    const QByteArray blocker = QFile::encodeName(m_cacheRoot.path()) + "/a-file";
    // A folder cannot be made below a regular file, whoever asks, so this case holds for root as
    // well.
    QVERIFY(writeFile(blocker, "x"));
    const QString readOnly = freshCache();
    QVERIFY(QDir().mkpath(readOnly));
    QCOMPARE(::chmod(QFile::encodeName(readOnly).constData(), 0500), 0);
    for (const QString &cache : {QFile::decodeName(blocker) + "/tovix", readOnly}) {
        FolderPair &pair = takePair();
        const Outcome warm = runIn(pair.warmRoot(), pair.order, cache, 3);
        const Outcome cold = runIn(pair.coldRoot(), pair.order, QString(), 3);
        compareOutcomes(warm, cold);
    }
    // Root may write into the folder whatever its mode, so only for other users must it still be
    // empty.
    if (::geteuid() != 0)
        QCOMPARE(namesIn(QFile::encodeName(readOnly)).size(), 0);
    ::chmod(QFile::encodeName(readOnly).constData(), 0700);
}

// Supplies main(). The .moc file is included after it because the class with Q_OBJECT is declared
// in a source file and not in a header.
QTEST_MAIN(TestDecodeStore)
#include "tst_decodestore.moc"
