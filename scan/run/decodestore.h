#pragma once

#include "scan/files/fileidentity.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class VerdictPool;

// What a run's decodes gave, kept between runs in the user's cache folder:
// one store file per picture folder, named by the folder's device and inode.
// An entry is used only when the file the decoder has just opened shows the
// same device, inode, length, modification and change time, or the same but
// for its change time (a rename sets it) and bytes that hash as they did; and
// the header's step, canvas side and decoder version are the run's. Anything
// else is decoded again. A store that cannot be read whole and checked, or
// larger than the run lets it take, is ignored.
// See docs/cache.md.
class DecodeStore
{
public:
    // What the run's samples depend on besides the file.
    struct Shape
    {
        int step = 0;
        int side = 0;
        int samples = 0; // derived from the two (forFolder)
    };
    // The cache folder the program uses: $XDG_CACHE_HOME/tovix.
    static QString defaultFolder();
    // Every store file together stays below this; the least recently written
    // go first.
    static constexpr qint64 kTotalCap = qint64(512) << 20;
    // A file changed this close before the run began is kept only with its
    // bytes to be checked (Entry::checkBytes): a change within the clock's
    // tick after the decode would show the same times.
    static constexpr qint64 kSettleNs = 1000000000;

    // The store of the open folder `folderFd`, read on first use (find).
    // Null when the folder cannot be identified.
    static std::shared_ptr<DecodeStore> forFolder(const QString &cacheFolder, int folderFd,
                                                  const Shape &shape, qint64 settleNs = kSettleNs);
    // A store file longer than this is not read (the run's memory budget).
    void setReadLimit(qint64 bytes) { m_readLimit = qMin(bytes, kTotalCap); }

    // The entry of the file with this identity, or null. Thread-safe. When
    // only the change time differs (a rename, a new link, a chmod, but also a
    // rewrite with its modification time set back), or the entry was made of
    // a file changed just before, *ifSameBytes is set: the entry holds only
    // for a file whose bytes hash to its bytesHash.
    struct Entry
    {
        int failure = 0;
        quint64 bytesHash = 0;        // PictureDecoder::bytesHash of the file's bytes
        bool checkBytes = false;      // its times alone do not prove it (kSettleNs)
        const char *values = nullptr; // shape.samples floats, unaligned; null with a failure
    };
    const Entry *find(const FileIdentity &identity, bool *ifSameBytes);
    const Shape &shape() const { return m_shape; }
    // Entries read at first use (0 when the store was missing or ignored).
    size_t loadedEntries();

    // Writes the pool's decodes as the folder's new store, on a thread of its
    // own (or here when none can start). Failures leave the old store or none.
    static void saveLater(std::shared_ptr<DecodeStore> store, std::shared_ptr<VerdictPool> pool);
    // The same on the calling thread; false when nothing was written.
    bool save(VerdictPool &pool);

    // What a store file holds, for the tests: the bytes save() would write.
    struct Record
    {
        FileIdentity identity;
        int failure = 0;
        quint64 bytesHash = 0;
        std::vector<float> values;
        bool checkBytes = false;
    };
    QByteArray encode(const std::vector<Record> &records) const;
    bool saveRecords(const std::vector<Record> &records) { return writeFile(encode(records)); }
    // False (and nothing kept) when the bytes are not a whole, matching store.
    bool decode(const QByteArray &bytes);
    QString path() const;
    // The 32 bytes of the header that check the rest.
    static QByteArray checksum(QByteArrayView body);

private:
    DecodeStore() = default;
    void load();
    bool writeFile(const QByteArray &bytes);
    void trim(int dirFd);

    QString m_folder;
    QByteArray m_fileName;
    Shape m_shape;
    quint64 m_folderDevice = 0;
    quint64 m_folderInode = 0;
    qint64 m_keepBeforeNs = 0;
    qint64 m_readLimit = kTotalCap;
    std::once_flag m_loaded;
    QByteArray m_bytes;
    std::unordered_map<quint64, std::vector<std::pair<FileIdentity, Entry>>> m_entries;
    size_t m_count = 0;
};
