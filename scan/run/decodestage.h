// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/decode/picturedecoder.h"
#include "scan/files/fileidentity.h"
#include "scan/run/verdictsetup.h"

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <vector>

namespace tovix {

class SampleTable;

// Every file's first decode, ahead of the walk: claimed a few at a time,
// taken from the store of earlier decodes when it knows the file, its
// samples written into the table, then made known under the pool's lock:
// its failure, identity and bytes' hash, the watermark below which every
// file is decoded, and the failures for the walk to take. A file's failure
// and identity are those of its first decode; a later decode of a pass that
// fails is noted as a new failure.
//
// Methods take the pool's lock as held unless said otherwise.
class DecodeStage
{
public:
    // How the files were known so far: from the store without reading them,
    // from the store once their bytes were read and matched, or decoded.
    struct Counts
    {
        qint64 fromStore = 0;
        qint64 knownByBytes = 0;
        qint64 decoded = 0;
        // When the last file's decode was done, from the pool's start; -1
        // before (or with passes, whose first pass is what it times).
        qint64 allDecodedNs = -1;
    };

    DecodeStage(const PictureDecoder &decoder, const VerdictSetup &setup);

    // The next files to decode, for one of `workers` workers; false once
    // every decode is under way.
    bool claim(int workers, int &first, int &count);
    bool allClaimed() const { return m_next >= m_count; }
    // Unlocked: files first … first + count − 1 decoded, or taken from the
    // store, into their own slots of the table. The canvas of the last one
    // decoded afresh, and its file, when asked for.
    struct Canvas
    {
        int position = -1;
        std::shared_ptr<const CanvasPicture> picture;
    };
    Canvas decode(int first, int count, SampleTable &table, int folderFd, bool canvasWanted);
    // Their decodes are done: marked at once, the watermark raised.
    struct Finished
    {
        bool moved = false;  // the watermark
        bool failed = false; // a failure for the walk
    };
    Finished finish(int first, int count);

    // Unlocked: file i decoded afresh, as each pass does, without the store.
    std::shared_ptr<const CanvasPicture> decodeAfresh(int i, int folderFd);
    // A pass's decode of file i came in: the file's first, made known, or a
    // failure since its first. True when the watermark moved.
    bool passDecoded(int i, const DecodeResult &decoded, const ColourSignature &colour);
    // Whether file i's first decode is known, and the watermark.
    bool known(int i) const { return m_decoded[size_t(i)] != 0; }
    int watermark() const { return m_watermark; }

    // Without the lock: true once file i is decoded; its failure, identity
    // and samples are then fixed.
    bool isDecoded(int i) const { return i < m_decodedBelow.load(std::memory_order_acquire); }
    int failure(int i) const { return m_failure[size_t(i)]; }
    FileIdentity identity(int i) const { return m_identity[size_t(i)]; }
    quint64 bytesHash(int i) const { return m_bytesHash[size_t(i)]; }
    const ColourSignature &colour(int i) const { return m_colour[size_t(i)]; }
    bool hasNewFailures() const { return m_hasNewFailures.load(std::memory_order_relaxed); }
    // Files whose decode failed since the last call, in no particular order.
    void takeFailures(std::vector<int> &failed);

    Counts counts() const;

private:
    // The decode's picture; null when the store knew the file.
    std::shared_ptr<const CanvasPicture> decodeOne(size_t i, SampleTable &table, int folderFd);
    void noteFailure(int i);
    bool raiseWatermark();

    const PictureDecoder &m_decoder;
    const VerdictSetup &m_setup;
    const int m_count;
    // Read by now: the run weighed it against the budget before the pool.
    const bool m_storeHasEntries;
    int m_next = 0;
    std::vector<int> m_failure;
    std::vector<FileIdentity> m_identity;
    std::vector<quint64> m_bytesHash;
    std::vector<ColourSignature> m_colour;
    std::vector<char> m_decoded;
    int m_watermark = 0;                // every position below is decoded
    std::atomic<int> m_decodedBelow{0}; // the watermark, for the walk
    std::vector<int> m_newFailures;
    std::atomic<bool> m_hasNewFailures{false};
    std::atomic<qint64> m_fromStore{0};
    std::atomic<qint64> m_knownByBytes{0};
    std::atomic<qint64> m_decodedAfresh{0};
    QElapsedTimer m_clock;
    qint64 m_allDecodedNs = -1;
};

} // namespace tovix
