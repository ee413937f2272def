// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/store/decodestore.h"

#include "scan/decode/coloursignature.h"
#include "scan/decode/picturedecoder.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/files/stablehash.h"
#include "scan/likeness/likeness.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovix {

namespace {

// The layout's version: a store of another is ignored whole.
constexpr quint32 kFormatVersion = 5;
// Raised whenever a decode, the stretch or the sampling would give other
// values for the same file; the Qt in use counts as part of it (qtTag).
constexpr quint32 kDecoderVersion = 1;
constexpr char kMagic[8] = {'T', 'O', 'V', 'I', 'X', 'D', 'S', '\n'};

// magic, format, decoder, Qt, step, side, picture formats, samples, folder
// device and inode, entries, payload length, the payload's checksum.
constexpr int kEntriesAt = 8 + 4 * 7 + 8 * 2;
constexpr int kPayloadAt = kEntriesAt + 4;
constexpr int kChecksumAt = kPayloadAt + 8;
constexpr int kChecksumBytes = 16;
constexpr int kHeaderBytes = kChecksumAt + kChecksumBytes;
// device, inode, length, modification and change time, bytes' hash, failure,
// flags, value count; then the values and, with kColour, the colour
// signature's bytes.
constexpr int kRecordBytes = 8 * 6 + 4 * 3;
// An entry's flag: its bytes must be checked before it is used.
constexpr quint32 kCheckBytes = 1;
// An entry's flag: its picture's colour signature follows its values.
constexpr quint32 kColour = 2;

quint32 qtTag()
{
    return quint32(StableHash::of64(qVersion()));
}

template <typename T> void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

template <typename T> void putAt(QByteArray &out, int at, T value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T> T get(const char *&at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void appendRecord(QByteArray &out, const FileIdentity &identity, quint64 bytesHash, int failure,
                  bool checkBytes, const float *values, int count, const ColourSignature &colour)
{
    // A failure has no picture, so no colour.
    const bool withColour = colour.known && failure == DecodeFailure::None;
    put(out, identity.device);
    put(out, identity.inode);
    put(out, identity.size);
    put(out, identity.modifiedNs);
    put(out, identity.changedNs);
    put(out, bytesHash);
    put(out, qint32(failure));
    put(out, (checkBytes ? kCheckBytes : quint32(0)) | (withColour ? kColour : quint32(0)));
    put(out, qint32(count));
    out.append(reinterpret_cast<const char *>(values), qsizetype(count) * qsizetype(sizeof(float)));
    if (withColour)
        out.append(reinterpret_cast<const char *>(colour.chroma.data()), ColourSignature::kBytes);
}

// The count, the payload's length and its checksum, once the body is in.
void seal(QByteArray &out, quint32 count)
{
    putAt(out, kEntriesAt, count);
    putAt(out, kPayloadAt, quint64(out.size() - kHeaderBytes));
    const QByteArray sum = DecodeStore::checksum(QByteArrayView(out).sliced(kHeaderBytes));
    std::memcpy(out.data() + kChecksumAt, sum.constData(), size_t(sum.size()));
}

// Reads up to `size` bytes at the file's position, again after a signal:
// false unless all of them came.
bool readWhole(FileSystem &fs, int fd, char *into, qint64 size)
{
    while (size > 0) {
        const ssize_t n = fs.read(fd, into, size_t(qMin<qint64>(size, qint64(1) << 24)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= n;
    }
    return true;
}

} // namespace

QByteArray DecodeStore::checksum(QByteArrayView body)
{
    // Against damage, not forgery, at memory speed (SHA-256 took longer than
    // the decodes a large store saves), and the same in every process.
    return StableHash::of128(body);
}

QString DecodeStore::defaultFolder()
{
    // Qt takes a relative $XDG_CACHE_HOME as it is, which would put the
    // store under whatever folder the program was started in.
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && !xdg.startsWith('/')) {
        const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        return home.startsWith(QLatin1Char('/')) ? home + QStringLiteral("/.cache/tovix")
                                                 : QString();
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.startsWith(QLatin1Char('/')) ? base + QStringLiteral("/tovix") : QString();
}

std::shared_ptr<DecodeStore> DecodeStore::forFolder(const QString &cacheFolder, int folderFd,
                                                    const Shape &shape, FileSystem *fs,
                                                    qint64 settleNs)
{
    FileSystem &files = fs ? *fs : FileSystem::real();
    struct stat st;
    if (cacheFolder.isEmpty() || folderFd < 0 || files.fstat(folderFd, &st) != 0)
        return nullptr;
    std::shared_ptr<DecodeStore> store(new DecodeStore);
    store->m_fs = &files;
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
        DiskName::storeFile(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
    return store;
}

QString DecodeStore::path() const
{
    return m_folder + QLatin1Char('/') + QString::fromLatin1(m_fileName);
}

int DecodeStore::openCacheFolder()
{
    // Made when missing; only a folder of our own that no one else may write
    // into is used.
    const QByteArray path = QFile::encodeName(m_folder);
    if (!path.startsWith('/'))
        return -1;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) // the parent ($XDG_CACHE_HOME) as the desktop makes it
        m_fs->mkdirAt(AT_FDCWD, path.left(slash).constData(), 0700);
    m_fs->mkdirAt(AT_FDCWD, path.constData(), 0700);
    const int fd =
        m_fs->openAt(AT_FDCWD, path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Ours but open to others (made by hand, or under another umask): closed first.
    const bool ours = m_fs->fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (!ours || ((st.st_mode & 0077) != 0 && m_fs->fchmod(fd, 0700) != 0)) {
        m_fs->close(fd);
        return -1;
    }
    return fd;
}

void DecodeStore::load()
{
    // Through a descriptor that is our own regular file: its header first,
    // so that a store of another version, shape or folder costs one small
    // read; then the rest whole, checked before anything in it is believed.
    if (m_readLimit < kHeaderBytes)
        return;
    QElapsedTimer timer;
    timer.start();
    const auto timed = qScopeGuard([&] { m_loadNs = timer.nsecsElapsed(); });
    const int dirFd = openCacheFolder();
    if (dirFd < 0)
        return;
    const int fd = m_fs->openAt(dirFd, m_fileName.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    m_fs->close(dirFd);
    if (fd < 0)
        return;
    struct stat st;
    QByteArray bytes;
    if (m_fs->fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size >= kHeaderBytes && st.st_size <= m_readLimit) {
        try {
            QByteArray header(kHeaderBytes, Qt::Uninitialized);
            if (readWhole(*m_fs, fd, header.data(), kHeaderBytes) && headerFits(header)) {
                bytes.reserve(qsizetype(st.st_size));
                bytes = header;
                bytes.resize(qsizetype(st.st_size));
                if (!readWhole(*m_fs, fd, bytes.data() + kHeaderBytes, st.st_size - kHeaderBytes))
                    bytes.clear();
            }
        } catch (const std::bad_alloc &) {
            bytes.clear();
        }
    }
    m_fs->close(fd);
    if (!bytes.isEmpty())
        decode(bytes);
}

bool DecodeStore::headerFits(const QByteArray &bytes) const
{
    // The header of a store for this run, and a length it can be checked against.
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
    const quint32 formats = get<quint32>(at);
    const qint32 samples = get<qint32>(at);
    const quint64 device = get<quint64>(at);
    const quint64 inode = get<quint64>(at);
    const quint32 entries = get<quint32>(at);
    const quint64 payload = get<quint64>(at);
    return format == kFormatVersion && decoder == kDecoderVersion && qt == qtTag() &&
           step == m_shape.step && side == m_shape.side && formats == m_shape.formats.bits() &&
           samples == m_shape.samples && samples >= 0 && device == m_folderDevice &&
           inode == m_folderInode && payload <= quint64(kTotalCap) &&
           quint64(entries) <= payload / kRecordBytes;
}

bool DecodeStore::decode(const QByteArray &bytes)
{
    m_entries.clear();
    m_count = 0;
    m_bytes.clear();
    if (!headerFits(bytes))
        return false;
    const char *at = bytes.constData() + kEntriesAt;
    const quint32 entries = get<quint32>(at);
    const quint64 payload = get<quint64>(at);
    const QByteArray sum(at, kChecksumBytes);
    if (payload != quint64(bytes.size() - kHeaderBytes))
        return false;
    const QByteArrayView body(bytes.constData() + kHeaderBytes, qsizetype(payload));
    if (checksum(body) != sum)
        return false;

    const int samples = m_shape.samples;
    m_bytes = bytes; // shared, not copied: entries point into it
    const char *const base = m_bytes.constData();
    const char *const end = base + m_bytes.size();
    at = base + kHeaderBytes;
    std::vector<std::pair<FileIdentity, Entry>> found;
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
        if ((flags & ~(kCheckBytes | kColour)) != 0)
            return false;
        entry.checkBytes = (flags & kCheckBytes) != 0;
        const bool failed = entry.failure != DecodeFailure::None;
        const bool withColour = (flags & kColour) != 0;
        if (failed ? count != 0 || withColour : count != samples)
            return false;
        if ((end - at) / qint64(sizeof(float)) < count)
            return false;
        if (!failed)
            entry.values = at;
        at += qint64(count) * qint64(sizeof(float));
        if (withColour) {
            if (end - at < ColourSignature::kBytes)
                return false;
            entry.colour = at;
            at += ColourSignature::kBytes;
        }
        found.emplace_back(identity, entry);
    }
    if (at != end)
        return false;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first.inode < b.first.inode; });
    m_entries = std::move(found);
    m_count = entries;
    return true;
}

const DecodeStore::Entry *DecodeStore::find(const FileIdentity &identity, bool *ifSameBytes)
{
    std::call_once(m_loaded, [this] { load(); });
    *ifSameBytes = false;
    const auto first = std::lower_bound(m_entries.cbegin(), m_entries.cend(), identity.inode,
                                        [](const std::pair<FileIdentity, Entry> &e, quint64 inode) {
                                            return e.first.inode < inode;
                                        });
    const Entry *onlyTheChangeTime = nullptr;
    for (auto it = first; it != m_entries.cend() && it->first.inode == identity.inode; ++it) {
        const auto &[kept, entry] = *it;
        if (kept == identity) {
            *ifSameBytes = entry.checkBytes;
            return &entry;
        }
        if (kept.sameButChangeTime(identity))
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

qint64 DecodeStore::loadedBytes()
{
    std::call_once(m_loaded, [this] { load(); });
    return m_bytes.size();
}

qint64 DecodeStore::loadNs()
{
    std::call_once(m_loaded, [this] { load(); });
    return m_loadNs;
}

namespace {

// An empty store's header for the shape and folder; seal() completes it.
QByteArray headerFor(const DecodeStore::Shape &shape, quint64 device, quint64 inode)
{
    QByteArray out;
    out.append(kMagic, sizeof kMagic);
    put(out, kFormatVersion);
    put(out, kDecoderVersion);
    put(out, qtTag());
    put(out, qint32(shape.step));
    put(out, qint32(shape.side));
    put(out, quint32(shape.formats.bits()));
    put(out, qint32(shape.samples));
    put(out, device);
    put(out, inode);
    out.append(kHeaderBytes - out.size(), '\0');
    return out;
}

} // namespace

QByteArray DecodeStore::encode(const std::vector<Record> &records) const
{
    qint64 payload = 0;
    for (const Record &r : records)
        payload += kRecordBytes + qint64(r.values.size() * sizeof(float)) + ColourSignature::kBytes;
    QByteArray out = headerFor(m_shape, m_folderDevice, m_folderInode);
    out.reserve(kHeaderBytes + payload);
    for (const Record &r : records)
        appendRecord(out, r.identity, r.bytesHash, r.failure, r.checkBytes, r.values.data(),
                     int(r.values.size()), r.colour);
    seal(out, quint32(records.size()));
    return out;
}

DecodeStore::Saving::Saving(DecodeStore &store)
    : m_store(store), m_bytes(headerFor(store.m_shape, store.m_folderDevice, store.m_folderInode))
{
}

void DecodeStore::Saving::offer(const FileIdentity &identity, quint64 bytesHash, int failure,
                                const float *values, const ColourSignature &colour)
{
    if (m_tooBig || !identity.isValid())
        return;
    if (failure != DecodeFailure::None && failure != DecodeFailure::InvalidPicture)
        return;
    const bool unsettled = identity.changedNs >= m_store.m_keepBeforeNs;
    if (unsettled && bytesHash == 0)
        return;
    const int count = failure == DecodeFailure::None ? m_store.m_shape.samples : 0;
    if (m_bytes.size() + kRecordBytes + qint64(count) * qint64(sizeof(float)) +
            ColourSignature::kBytes >
        kTotalCap) {
        m_tooBig = true;
        return;
    }
    appendRecord(m_bytes, identity, bytesHash, failure, unsettled, values, count, colour);
    ++m_count;
}

bool DecodeStore::Saving::finish()
{
    if (m_tooBig || m_count == 0)
        return false;
    seal(m_bytes, m_count);
    const bool written = m_store.writeFile(m_bytes);
    m_bytes.clear();
    return written;
}

bool DecodeStore::markUsed()
{
    const int dirFd = openCacheFolder();
    if (dirFd < 0)
        return false;
    const int fd = m_fs->openAt(dirFd, m_fileName.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    m_fs->close(dirFd);
    if (fd < 0)
        return false;
    struct stat st;
    const bool ours = m_fs->fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    const bool marked = ours && m_fs->futimens(fd, nullptr) == 0;
    m_fs->close(fd);
    return marked;
}

bool DecodeStore::writeFile(const QByteArray &bytes)
{
    const int dirFd = openCacheFolder();
    if (dirFd < 0)
        return false;
    // A name of its own, so that two programs saving at once each rename a
    // whole file. Not flushed: a store is checked whole when it is read, so
    // one that a crash left cut short or empty is only ignored and rebuilt.
    const QByteArray temporary = DiskName::storeWriting(QRandomGenerator::global()->generate64());
    const int fd = m_fs->openAt(dirFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = m_fs->writeAll(fd, bytes) == 0;
        ok = m_fs->close(fd) == 0 && ok;
        ok = ok && m_fs->renameAt(dirFd, temporary.constData(), dirFd, m_fileName.constData()) == 0;
        if (!ok)
            m_fs->unlinkAt(dirFd, temporary.constData(), 0);
    }
    if (ok)
        trim(dirFd);
    m_fs->close(dirFd);
    return ok;
}

void DecodeStore::trim(int dirFd)
{
    // The stores of folders not scanned for longest go first, until all fit
    // the cap. Only names of exactly the store's own forms are counted or
    // removed, and only regular files.
    const int listFd = m_fs->openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    std::vector<QByteArray> names;
    if (m_fs->readDirectory(listFd, names) != 0)
        return;
    struct Kept
    {
        QByteArray name;
        qint64 size;
        qint64 modifiedNs;
    };
    std::vector<Kept> kept;
    qint64 total = 0;
    const qint64 leftBehind = nowNs() - qint64(3600) * 1000000000;
    for (const QByteArray &name : names) {
        const bool writing = DiskName::isStoreWriting(name);
        if (!writing && !DiskName::isStoreFile(name))
            continue;
        struct stat st;
        if (m_fs->statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        total += st.st_size;
        // Another program's temporary file counts, and is only removed once
        // it is clearly left behind.
        if (writing) {
            if (modified < leftBehind)
                m_fs->unlinkAt(dirFd, name.constData(), 0);
            continue;
        }
        if (name != m_fileName)
            kept.push_back({name, qint64(st.st_size), modified});
    }
    std::sort(kept.begin(), kept.end(),
              [](const Kept &a, const Kept &b) { return a.modifiedNs < b.modifiedNs; });
    for (const Kept &k : kept) {
        if (total <= kTotalCap)
            break;
        if (m_fs->unlinkAt(dirFd, k.name.constData(), 0) == 0)
            total -= k.size;
    }
}

} // namespace tovix
