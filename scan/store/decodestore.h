// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/coloursignature.h"
#include "scan/files/fileidentity.h"
#include "scan/files/pictureformats.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace tovix {

class FileSystem;

// What a run's decodes gave, kept between runs in the user's cache folder:
// one store file per picture folder, named by the folder's device and inode.
// An entry is used only when the file the decoder has just opened shows the
// same device, inode, length, modification and change time, or the same but
// for its change time (a rename sets it) and bytes that hash as they did; and
// the header's step, canvas side and decoder version are the run's. Anything
// else is decoded again. A store that cannot be read whole and checked, or
// larger than the run lets it take, is ignored. Every file call goes through
// the FileSystem seam. See docs/cache.md.
class DecodeStore
{
public:
    // What the run's samples depend on besides the file.
    struct Shape
    {
        int step = 0;
        int side = 0;
        // What the decodes were asked to read: a PNG named .jpg is a
        // failure for the standard formats, samples for all.
        PictureFormats formats = PictureFormats::standard();
        int samples = 0; // derived from the two (forFolder)
    };
    // The cache folder the program uses: $XDG_CACHE_HOME/tovix, where only an
    // absolute $XDG_CACHE_HOME counts (the XDG base directory rules); else
    // ~/.cache/tovix.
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
                                                  const Shape &shape, FileSystem *fs = nullptr,
                                                  qint64 settleNs = kSettleNs);
    // A store file longer than this is not read: what the run's memory
    // budget leaves beside the samples. 0 or less reads none.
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
        // ColourSignature::kBytes bytes; null with a failure, or when not known.
        const char *colour = nullptr;
    };
    const Entry *find(const FileIdentity &identity, bool *ifSameBytes);
    const Shape &shape() const { return m_shape; }
    // Reads the store now, if it has not been read; then what it holds:
    // entries and bytes (0 when it was missing or ignored).
    size_t loadedEntries();
    qint64 loadedBytes();
    // How long reading and checking it took (0 before, or when none was read).
    qint64 loadNs();

    // One file's decode, as the run hands it over and as a store file holds
    // it. `values`: shape.samples floats, none with a failure.
    struct Record
    {
        FileIdentity identity;
        int failure = 0;
        quint64 bytesHash = 0;
        std::vector<float> values;
        bool checkBytes = false;
        ColourSignature colour; // kept only beside values
    };

    // The next store of the folder, from the run's decodes handed over one at
    // a time, so that no second copy of every sample is made.
    class Saving
    {
    public:
        // Kept only when a later decode would surely give it again: samples,
        // or a picture the decoder refused; never a read that failed. A file
        // changed too recently for its times to tell a later change is kept
        // with its bytes to be checked, and only with their hash.
        void offer(const FileIdentity &identity, quint64 bytesHash, int failure,
                   const float *values, const ColourSignature &colour);
        // Written over the folder's store; false when nothing was written.
        bool finish();

    private:
        friend class DecodeStore;
        explicit Saving(DecodeStore &store);
        DecodeStore &m_store;
        QByteArray m_bytes;
        quint32 m_count = 0;
        bool m_tooBig = false;
    };
    Saving saving() { return Saving(*this); }
    // The store file left as it is, its modification time set to now: what
    // the clean-up orders stores by. False when it cannot be.
    bool markUsed();

    // The bytes a store file holds for these records, as they are, for the
    // tests; and the same written as the folder's store.
    QByteArray encode(const std::vector<Record> &records) const;
    bool saveRecords(const std::vector<Record> &records) { return writeFile(encode(records)); }
    // False (and nothing kept) when the bytes are not a whole, matching store.
    bool decode(const QByteArray &bytes);
    QString path() const;
    // The bytes of the header that check the rest.
    static QByteArray checksum(QByteArrayView body);

private:
    DecodeStore() = default;
    void load();
    bool writeFile(const QByteArray &bytes);
    void trim(int dirFd);
    int openCacheFolder();
    bool headerFits(const QByteArray &bytes) const;

    FileSystem *m_fs = nullptr;
    QString m_folder;
    QByteArray m_fileName;
    Shape m_shape;
    quint64 m_folderDevice = 0;
    quint64 m_folderInode = 0;
    qint64 m_keepBeforeNs = 0;
    qint64 m_readLimit = kTotalCap;
    std::once_flag m_loaded;
    QByteArray m_bytes;
    // Sorted by inode, for a binary search: one allocation for every entry.
    std::vector<std::pair<FileIdentity, Entry>> m_entries;
    size_t m_count = 0;
    qint64 m_loadNs = 0;
};

} // namespace tovix
