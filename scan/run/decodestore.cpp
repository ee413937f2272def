#include "scan/run/decodestore.h"

#include "scan/decode/picturedecoder.h"
#include "scan/files/stablehash.h"
#include "scan/likeness/likeness.h"
#include "scan/run/enginethreads.h"
#include "scan/run/verdictpool.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The layout's version: a store of another is ignored whole.
constexpr quint32 kFormatVersion = 3;
// Raised whenever a decode, the stretch or the sampling would give other
// values for the same file; the Qt in use counts as part of it (headerTag).
constexpr quint32 kDecoderVersion = 1;
constexpr char kMagic[8] = {'T', 'O', 'V', 'I', 'X', 'D', 'S', '\n'};

// magic, format, decoder, Qt, step, side, samples, folder device and inode,
// entries, payload length, the payload's checksum.
constexpr int kChecksumBytes = 16;
constexpr int kHeaderBytes = 8 + 4 * 6 + 8 * 2 + 4 + 8 + kChecksumBytes;
// device, inode, length, modification and change time, bytes' hash, failure,
// flags, value count.
constexpr int kRecordBytes = 8 * 6 + 4 * 3;
// An entry's flag: its bytes must be checked before it is used.
constexpr quint32 kCheckBytes = 1;

quint32 qtTag()
{
    return quint32(StableHash::of64(qVersion()));
}

template <typename T> void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

template <typename T> T get(const char *&at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

} // namespace

QByteArray DecodeStore::checksum(QByteArrayView body)
{
    // Against damage, not forgery, at memory speed (SHA-256 took longer than
    // the decodes a large store saves), and the same in every process.
    return StableHash::of128(body);
}

namespace {

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size_t(qMin<qint64>(size, 1 << 24)));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= wrote;
    }
    return true;
}

// The cache folder, made when missing: only a folder of our own that no one
// else may write into is used.
int openCacheFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty())
        return -1;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        // The parent ($XDG_CACHE_HOME) as the desktop makes it.
        const QByteArray parent = path.left(slash);
        ::mkdir(parent.constData(), 0700);
    }
    ::mkdir(path.constData(), 0700);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Ours but open to others (made by hand, or under another umask): closed first.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (!ours || ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString DecodeStore::defaultFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/tovix");
}

std::shared_ptr<DecodeStore> DecodeStore::forFolder(const QString &cacheFolder, int folderFd,
                                                    const Shape &shape, qint64 settleNs)
{
    struct stat st;
    if (cacheFolder.isEmpty() || folderFd < 0 || ::fstat(folderFd, &st) != 0)
        return nullptr;
    std::shared_ptr<DecodeStore> store(new DecodeStore);
    store->m_folder = cacheFolder;
    store->m_shape = shape;
    store->m_shape.samples = gridSamples(shape.side, shape.step);
    store->m_folderDevice = quint64(st.st_dev);
    store->m_folderInode = quint64(st.st_ino);
    store->m_keepBeforeNs = nowNs() - settleNs;
    QByteArray key;
    put(key, store->m_folderDevice);
    put(key, store->m_folderInode);
    store->m_fileName =
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32) + ".store";
    return store;
}

QString DecodeStore::path() const
{
    return m_folder + QLatin1Char('/') + QString::fromLatin1(m_fileName);
}

void DecodeStore::load()
{
    // Read once, whole, through a descriptor that is our own regular file;
    // then checked before anything in it is believed.
    const int dirFd = openCacheFolder(m_folder);
    if (dirFd < 0)
        return;
    const int fd = ::openat(dirFd, m_fileName.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    ::close(dirFd);
    if (fd < 0)
        return;
    struct stat st;
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size >= kHeaderBytes && st.st_size <= m_readLimit) {
        try {
            bytes.resize(qsizetype(st.st_size));
            qint64 got = 0;
            while (got < st.st_size) {
                const ssize_t n = ::read(fd, bytes.data() + got, size_t(st.st_size - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += n;
            }
            if (got != st.st_size)
                bytes.clear();
        } catch (const std::bad_alloc &) {
            bytes.clear();
        }
    }
    ::close(fd);
    if (!bytes.isEmpty())
        decode(bytes);
}

bool DecodeStore::decode(const QByteArray &bytes)
{
    m_entries.clear();
    m_count = 0;
    m_bytes.clear();
    if (bytes.size() < kHeaderBytes)
        return false;
    const char *at = bytes.constData();
    if (std::memcmp(at, kMagic, sizeof kMagic) != 0)
        return false;
    at += sizeof kMagic;
    const quint32 format = get<quint32>(at);
    const quint32 decoder = get<quint32>(at);
    const quint32 qt = get<quint32>(at);
    const qint32 step = get<qint32>(at);
    const qint32 side = get<qint32>(at);
    const qint32 samples = get<qint32>(at);
    const quint64 device = get<quint64>(at);
    const quint64 inode = get<quint64>(at);
    const quint32 entries = get<quint32>(at);
    const quint64 payload = get<quint64>(at);
    const QByteArray sum(at, kChecksumBytes);
    at += kChecksumBytes;
    if (format != kFormatVersion || decoder != kDecoderVersion || qt != qtTag() ||
        step != m_shape.step || side != m_shape.side || samples != m_shape.samples || samples < 0 ||
        device != m_folderDevice || inode != m_folderInode ||
        payload != quint64(bytes.size() - kHeaderBytes) ||
        quint64(entries) > payload / kRecordBytes)
        return false;
    const QByteArrayView body(bytes.constData() + kHeaderBytes, qsizetype(payload));
    if (checksum(body) != sum)
        return false;

    m_bytes = bytes; // shared, not copied: entries point into it
    const char *const base = m_bytes.constData();
    const char *const end = base + m_bytes.size();
    at = base + kHeaderBytes;
    std::unordered_map<quint64, std::vector<std::pair<FileIdentity, Entry>>> found;
    found.reserve(entries);
    for (quint32 e = 0; e < entries; ++e) {
        if (end - at < kRecordBytes)
            return false;
        FileIdentity identity;
        identity.device = get<quint64>(at);
        identity.inode = get<quint64>(at);
        identity.size = get<qint64>(at);
        identity.modifiedNs = get<qint64>(at);
        identity.changedNs = get<qint64>(at);
        Entry entry;
        entry.bytesHash = get<quint64>(at);
        entry.failure = get<qint32>(at);
        const quint32 flags = get<quint32>(at);
        const qint32 count = get<qint32>(at);
        if ((flags & ~kCheckBytes) != 0)
            return false;
        entry.checkBytes = (flags & kCheckBytes) != 0;
        const bool failed = entry.failure != DecodeFailure::None;
        if (failed ? count != 0 : count != samples)
            return false;
        if ((end - at) / qint64(sizeof(float)) < count)
            return false;
        if (!failed)
            entry.values = at;
        at += qint64(count) * qint64(sizeof(float));
        found[identity.inode].emplace_back(identity, entry);
    }
    if (at != end)
        return false;
    m_entries = std::move(found);
    m_count = entries;
    return true;
}

const DecodeStore::Entry *DecodeStore::find(const FileIdentity &identity, bool *ifSameBytes)
{
    std::call_once(m_loaded, [this] { load(); });
    *ifSameBytes = false;
    const auto it = m_entries.find(identity.inode);
    if (it == m_entries.end())
        return nullptr;
    const Entry *onlyTheChangeTime = nullptr;
    for (const auto &[kept, entry] : it->second) {
        if (kept == identity) {
            *ifSameBytes = entry.checkBytes;
            return &entry;
        }
        if (kept.device == identity.device && kept.size == identity.size &&
            kept.modifiedNs == identity.modifiedNs)
            onlyTheChangeTime = &entry;
    }
    *ifSameBytes = onlyTheChangeTime != nullptr;
    return onlyTheChangeTime;
}

size_t DecodeStore::loadedEntries()
{
    std::call_once(m_loaded, [this] { load(); });
    return m_count;
}

QByteArray DecodeStore::encode(const std::vector<Record> &records) const
{
    // Written in place: the body, up to the whole cap, is not built apart and copied.
    qint64 payload = 0;
    for (const Record &r : records)
        payload += kRecordBytes + qint64(r.values.size() * sizeof(float));
    QByteArray out;
    out.reserve(kHeaderBytes + payload);
    out.append(kMagic, sizeof kMagic);
    put(out, kFormatVersion);
    put(out, kDecoderVersion);
    put(out, qtTag());
    put(out, qint32(m_shape.step));
    put(out, qint32(m_shape.side));
    put(out, qint32(m_shape.samples));
    put(out, m_folderDevice);
    put(out, m_folderInode);
    put(out, quint32(records.size()));
    put(out, quint64(payload));
    out.append(kChecksumBytes, '\0'); // the checksum, once the body is in
    for (const Record &r : records) {
        put(out, r.identity.device);
        put(out, r.identity.inode);
        put(out, r.identity.size);
        put(out, r.identity.modifiedNs);
        put(out, r.identity.changedNs);
        put(out, r.bytesHash);
        put(out, qint32(r.failure));
        put(out, r.checkBytes ? kCheckBytes : quint32(0));
        put(out, qint32(r.values.size()));
        out.append(reinterpret_cast<const char *>(r.values.data()),
                   qsizetype(r.values.size() * sizeof(float)));
    }
    const QByteArray sum = checksum(QByteArrayView(out).sliced(kHeaderBytes));
    std::memcpy(out.data() + kHeaderBytes - sum.size(), sum.constData(), size_t(sum.size()));
    return out;
}

bool DecodeStore::save(VerdictPool &pool)
{
    std::vector<Record> records;
    qint64 bytes = kHeaderBytes;
    bool tooBig = false;
    pool.forEachDecode(
        [&](const FileIdentity &identity, quint64 bytesHash, int failure, const float *values) {
            // Only what a later decode would surely give again: a picture the
            // decoder refused, or samples; never a read that failed. A file
            // changed too recently for its times to tell a later change is
            // kept only with the hash of the bytes that were decoded, to be
            // checked.
            if (tooBig || !identity.isValid())
                return;
            if (failure != DecodeFailure::None && failure != DecodeFailure::InvalidPicture)
                return;
            const bool unsettled = identity.changedNs >= m_keepBeforeNs;
            if (unsettled && bytesHash == 0)
                return;
            Record r;
            r.identity = identity;
            r.bytesHash = bytesHash;
            r.checkBytes = unsettled;
            r.failure = failure;
            if (failure == DecodeFailure::None)
                r.values.assign(values, values + m_shape.samples);
            bytes += kRecordBytes + qint64(r.values.size() * sizeof(float));
            if (bytes > kTotalCap) {
                tooBig = true;
                return;
            }
            records.push_back(std::move(r));
        });
    if (tooBig || records.empty())
        return false;
    return saveRecords(records);
}

bool DecodeStore::writeFile(const QByteArray &bytes)
{
    const int dirFd = openCacheFolder(m_folder);
    if (dirFd < 0)
        return false;
    // A name of its own, so that two programs saving at once each rename a whole file.
    const QByteArray temporary = ".new-" + QByteArray::number(::getpid()) + '-' +
                                 QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const int fd = ::openat(dirFd, temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::renameat(dirFd, temporary.constData(), dirFd, m_fileName.constData()) == 0;
        if (!ok)
            ::unlinkat(dirFd, temporary.constData(), 0);
    }
    if (ok)
        trim(dirFd);
    ::close(dirFd);
    return ok;
}

void DecodeStore::trim(int dirFd)
{
    // The stores of folders not scanned for longest go first, until all fit the cap.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    struct Kept
    {
        QByteArray name;
        qint64 size;
        qint64 modifiedNs;
    };
    std::vector<Kept> kept;
    qint64 total = 0;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.endsWith(".store") && !name.startsWith(".new-"))
            continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // Another program's temporary file counts, and is only removed once
        // it is clearly left behind.
        if (name.startsWith(".new-")) {
            total += st.st_size;
            if (modified < nowNs() - qint64(3600) * 1000000000)
                ::unlinkat(dirFd, e->d_name, 0);
            continue;
        }
        total += st.st_size;
        if (name != m_fileName)
            kept.push_back({name, qint64(st.st_size), modified});
    }
    ::closedir(dir);
    std::sort(kept.begin(), kept.end(),
              [](const Kept &a, const Kept &b) { return a.modifiedNs < b.modifiedNs; });
    for (const Kept &k : kept) {
        if (total <= kTotalCap)
            break;
        if (::unlinkat(dirFd, k.name.constData(), 0) == 0)
            total -= k.size;
    }
}

void DecodeStore::saveLater(std::shared_ptr<DecodeStore> store, std::shared_ptr<VerdictPool> pool)
{
    if (!store || !pool)
        return;
    auto job = [store, pool]() mutable {
        try {
            store->save(*pool);
        } catch (const std::bad_alloc &) {
            // No store this time; the run was not changed by it.
        }
        pool.reset();
        store.reset();
    };
    try {
        EngineThreads::start(job);
    } catch (const std::exception &) {
    }
}

void VerdictPool::forEachDecode(
    const std::function<void(const FileIdentity &, quint64, int, const float *)> &each)
{
    if (m_windowed)
        return;
    std::vector<float> values(static_cast<size_t>(m_stride));
    for (int i = 0; i < m_count; ++i) {
        {
            // A decoded position's samples were written before it was marked.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_decoded[size_t(i)])
                continue;
        }
        if (m_failure[size_t(i)] == DecodeFailure::None)
            copySlot(i, values.data());
        each(m_identity[size_t(i)], m_bytesHash[size_t(i)], m_failure[size_t(i)], values.data());
    }
}
