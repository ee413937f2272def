// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/decode/picturedecoder.h"
#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"
#include "scan/likeness/samplekernel.h"
#include "scan/run/displaydecodes.h"
#include "scan/threads/threadgroup.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The run's work ahead of its walk, on worker threads: every file decoded
// once into its samples, then the verdicts of every pair an outer file may
// still meet, in blocks of inner files ("units") in the scan's order. Only the
// inner files judged the same are kept, so a unit's result is a short list.
//
// Workers hold the pool by shared_ptr and only read files and compute; the
// run's thread walks the results in order and decides everything. With no
// worker threads the run's thread does the same work itself, on demand.
//
// When every file's samples do not fit the setup's memory budget, the run
// takes passes instead (verdictpasses.cpp): each pass holds the samples of a
// window of outer files, streams the later files through in blocks, decoded
// again for each pass, and keeps only the inner files judged the same, row by
// row. The walk sees the same units and lists either way. A file's failure
// and identity are those of its first decode; a later decode that fails is
// reported as a new failure, and any move still rests on the identity check
// before it.
class DecodeStore;

class VerdictPool : public std::enable_shared_from_this<VerdictPool>
{
public:
    struct Setup
    {
        // The run's open folder and holding folder (-1 for none): the pool
        // reads through descriptors of its own for the same two folders.
        FileSystem *fs = nullptr;
        int folderFd = -1;
        int holdingFd = -1;
        std::vector<QByteArray> names;
        std::vector<qint64> lengths;
        EffectiveSettings settings;
        // Exact-match mode: only files of equal length meet.
        bool equalLengthsOnly = false;
        int side = 0;
        StretchFunction stretch = nullptr;
        int unitSize = 0; // inner files per unit; 0 chooses by the sample count
        // Bytes the samples may take; 0 for no bound. Three quarters go to
        // samples, a quarter to the lists of files judged the same.
        qint64 memoryBudget = 0;
        // What earlier runs' decodes gave (see DecodeStore); none for null.
        // Not used with passes.
        std::shared_ptr<DecodeStore> store;
        // Where the workers are started: a caller whose seam dies before the
        // program waits for them there.
        ThreadGroup threads = ThreadGroup::everyThread();
    };

    // What one file's samples take: its values, their bytes and their sum.
    static qint64 bytesPerFile(int side, int step);
    // Where every file meets every later one, rows are judged a tile at a
    // time, each against a block of inner files in turn: a block's head
    // chunks fit a core's L1, so that the rows after the first read them from
    // there rather than from the shared cache or memory.
    static constexpr int kTileRows = 16;
    static int tileBlockFiles(int samples, int stride, qint64 needed);

    VerdictPool(const PictureDecoder &decoder, Setup setup);
    ~VerdictPool();
    // Fewer workers than asked for when threads cannot be started; with none
    // at all the run's thread does the work (helpOnce). The decoders only
    // decode the files, and end once every file's decode is under way; with
    // passes none start.
    void startWorkers(int threads, int decoders = 0);
    int workers() const { return m_workers; }
    // A worker's allocation failed: the pool has stopped, and the run ends
    // with the out-of-memory message.
    bool outOfMemory() const { return m_outOfMemory.load(std::memory_order_acquire); }
    // Passes over the files begun so far: 1 when everything fits the budget.
    int passes() const { return m_windowed ? m_passes.load(std::memory_order_relaxed) : 1; }
    bool takesPasses() const { return m_windowed; }
    // Workers stop after the task each one is on; nothing waits for them.
    void cancel();
    // Blocks until every worker has left (for callers whose file system
    // seam does not outlive the run).
    void waitForWorkers();

    int count() const { return m_count; }
    int samplesPerFile() const { return m_samples; }
    int stride() const { return m_stride; }
    qint64 needed() const { return m_needed; }
    const EffectiveSettings &settings() const { return m_setup.settings; }

    // Files meet only within their group: all files, or, in exact-match mode,
    // the files of one length, each group in listing order.
    int groupOf(int i) const { return m_group[size_t(i)]; }
    int rankOf(int i) const { return m_rank[size_t(i)]; }
    const std::vector<int> &members(int group) const { return m_members[size_t(group)]; }

    // The units of outer position j: inner members [unitBegin, unitEnd) of its group.
    int unitsOf(int j) const { return int(m_unitStart[size_t(j) + 1] - m_unitStart[size_t(j)]); }
    int unitBegin(int j, int unit) const;
    int unitEnd(int j, int unit) const;

    // The run's thread only, below.

    // True once file i is decoded; its failure, identity and samples are then fixed.
    bool isDecoded(int i) const;
    // Row j may be walked: decoded, and with passes held by the pass under way.
    bool outerReady(int j);
    int failure(int i) const { return m_failure[size_t(i)]; }
    FileIdentity identity(int i) const { return m_identity[size_t(i)]; }
    // The hash of the bytes that decode read (PictureDecoder::bytesHash); 0 when not known.
    quint64 bytesHash(int i) const { return m_bytesHash[size_t(i)]; }
    // Its picture's colour, for a plan's first ticks; not known after a failure.
    const ColourSignature &colour(int i) const { return m_colour[size_t(i)]; }
    // Slot s's first chunk of samples (file s, without passes); chunk c is
    // chunkStride() × c further on.
    const float *samples(int slot) const
    {
        return m_values.get() + size_t(slot) * size_t(SampleKernel::kChunk);
    }
    qint64 chunkStride() const { return qint64(m_chunkFiles) * SampleKernel::kChunk; }
    // File i's samples, contiguous. With passes, a file not held now is
    // decoded again here; false when that decode fails.
    bool copySamples(int i, float *out);
    // The walk enters row j: with passes, the rows before it are done with,
    // and a pass whose rows are all behind the walk makes way for the next.
    void walkReached(int j);
    // Positions whose decode failed since the last call, in no particular order.
    void takeFailures(std::vector<int> &failed);

    // The inner positions of unit `unit` of row j judged the same, once
    // computed. The unit is then handed over for good.
    bool takeUnit(int j, int unit, std::vector<int> &same);
    // The walk passes row j without its verdicts: closeRow stops workers
    // taking more of it, rowSettled says when none is still on one, and
    // skipRow, on a closed row, then frees its units (it would wait for any
    // still in work).
    void closeRow(int j);
    bool rowSettled(int j);
    void skipRow(int j);
    // A position left play; outerGone when its own row is still to come.
    void markOut(int i, bool outerGone);

    // Every decoded position, in play or not: its identity, its bytes' hash
    // (0 when they were not read whole), failure, samples (contiguous; unset
    // with a failure) and colour. Any thread; none with passes.
    void forEachDecode(const std::function<void(const FileIdentity &, quint64, int, const float *,
                                                const ColourSignature &)> &each);

    // How the files were known so far: from the store without reading them,
    // from the store once their bytes were read and matched, or decoded.
    struct DecodeCounts
    {
        qint64 fromStore = 0;
        qint64 knownByBytes = 0;
        qint64 decoded = 0;
        // When the last file's decode was done, from the pool's start; -1
        // before (or with passes, whose first pass is what it times).
        qint64 allDecodedNs = -1;
    };
    DecodeCounts decodeCounts() const;

    // Waits up to the given time for a worker to finish something.
    void waitForProgress(int ms);
    // Runs one task on the calling thread; false when there is none to run.
    bool helpOnce();

    // Canvases for display, decoded by the workers before their own work.
    DisplayDecodes &displays() { return m_displays; }
    // A display decode was asked for: a waiting worker takes it.
    void wakeWorker();

private:
    // A pass's block of files: the window of outer files itself (slab), or
    // files streamed through one of two halves of the stream's slots.
    struct Block
    {
        int begin = 0;
        int end = 0;
        int slotBase = 0;
        bool slab = false;
        int decodeNext = 0;
        int decodesOut = 0;
        int rowNext = 0; // the next outer row to judge against the block
        int verdictsOut = 0;
    };
    struct Task
    {
        enum Kind { None, Decode, Verdicts, Display, PassDecode, PassVerdicts } kind = None;
        int position = 0;
        int unit = 0;
        qint64 unitIndex = 0;
        bool inHolding = false;
        QByteArray name;
        // Pass tasks: the block, the slot decoded into, the rows judged.
        Block *block = nullptr;
        int slot = 0;
        int rowEnd = 0;
        // Verdicts: the rows of a tile, position … position + rows − 1, one
        // unit each from unitIndex on. Decode: that many files from position.
        int rows = 1;
    };
    // An outer file's agreeing ranges, held for many counts.
    struct HeldBounds
    {
        std::vector<float> outer;
        std::vector<float> lower;
        std::vector<float> upper;
        std::vector<quint8> lowerBytes;
        std::vector<quint8> upperBytes;
        qint32 sum = 0;
    };
    struct UnitSlot
    {
        qint64 unit = -1;
        int state = 0; // 0 free, 1 being computed, 2 done
        std::vector<int> same;
    };

    bool claim(Task &task);
    // A display decode or a file's decode, for a decoder; false when none is left.
    bool claimDecode(Task &task);
    void closeFolders();
    void runTask(const Task &task);
    // Decodes position i, or takes it from the store, and keeps its failure,
    // identity and hash; finishDecodes then makes a run of them known.
    void decodeOne(size_t i);
    // The decodes of positions first … first + count − 1 are done: marked
    // under one lock, the watermark raised and its waiters woken once.
    void finishDecodes(int first, int count);
    // The lock held: position i's failure is for the walk to take; the
    // watermark passes every decoded position, true when it moved.
    void noteFailure(int i);
    bool raiseWatermark();
    // False when the task ran out of memory.
    bool runGuarded(const Task &task);

    // Passes (verdictpasses.cpp); the lock held unless said otherwise.
    void beginPass(int begin);
    bool claimPassTask(Task &task);
    bool skippable(int position) const;
    void runPassDecode(const Task &task);   // unlocked
    void runPassVerdicts(const Task &task); // unlocked
    void settlePass();
    void releaseRow(int row);
    void writeSlot(int slot, const std::vector<float> &values);
    // Where value `at` of a slot lies in the chunked layout.
    size_t placeOf(int slot, int at) const
    {
        return size_t(at / SampleKernel::kChunk) * size_t(chunkStride()) +
               size_t(slot) * SampleKernel::kChunk + size_t(at % SampleKernel::kChunk);
    }
    // Values [0, count) into the slot, with their bytes, in the chunked
    // layout; `values` need not be aligned (a store entry's are not).
    void writeSamples(int slot, const void *values, int count);
    // Appends to `same` the slots of `files` that agree enough with the
    // outer file in outerSlot.
    void judgeSlots(int outerSlot, const int *files, int count, std::vector<int> &same);
    void holdBounds(int outerSlot, HeldBounds &held) const;
    void judgeHeld(const HeldBounds &held, const int *files, int count,
                   std::vector<int> &same) const;
    SampleKernel::OuterBounds outerBounds(const HeldBounds &held) const;
    SampleKernel::SampleStore store() const;
    void extendTile(Task &task);
    void runVerdicts(const Task &task);
    void copySlot(int slot, float *out) const;
    void work(bool decodesOnly);
    UnitSlot &slotOf(qint64 unitIndex) { return m_ring[size_t(unitIndex % qint64(m_ring.size()))]; }
    // The unit a slot holds finished verdicts of, or -1: read by the walk
    // without the lock, written under it.
    std::atomic<qint64> &doneUnitOf(qint64 unitIndex)
    {
        return m_doneUnit[size_t(unitIndex % qint64(m_ring.size()))];
    }
    void freeSlot(qint64 unitIndex);

    const PictureDecoder m_decoder;
    const Setup m_setup;
    const int m_count;
    int m_slots = 0; // files whose samples are held at once
    // Files' room in each chunk's run: the slots, made odd, so that a file's
    // chunks, a run apart, fall in different sets of the caches.
    int m_chunkFiles = 1;
    int m_samples = 0;
    int m_stride = 0;
    qint64 m_needed = 0;
    int m_unitSize = 1;
    bool m_tiled = false; // rows are judged in tiles (extendTile)

    std::vector<int> m_group;
    std::vector<int> m_rank;
    std::vector<std::vector<int>> m_members;
    std::vector<qint64> m_unitStart; // per outer position, prefix of unit counts

    // Chunk c of every file together, file by file (see SampleKernel).
    // Written by the worker that decoded the position, before the watermark
    // passes it under the lock; read-only afterwards.
    // Zeroed by calloc, whose large blocks come as untouched pages: the run's
    // thread does not spend tens of milliseconds clearing them before its
    // first yield; each page is zeroed when a worker first writes it.
    struct FreeBlock
    {
        void operator()(void *block) const { std::free(block); }
    };
    std::unique_ptr<float[], FreeBlock> m_values;
    // The values' bytes (SampleKernel::sampleByte), in the same layout.
    std::unique_ptr<quint8[], FreeBlock> m_bytes;
    // Each slot's sum of its bytes, for the sum bound of strict settings.
    std::unique_ptr<qint32[], FreeBlock> m_sums;
    qint64 m_reach = -1; // SampleKernel::sumReach of the run's settings
    std::vector<int> m_failure;
    std::vector<FileIdentity> m_identity;
    std::vector<quint64> m_bytesHash;
    std::vector<ColourSignature> m_colour;
    std::unique_ptr<std::atomic<bool>[]> m_out;

    mutable std::mutex m_mutex;
    std::condition_variable m_work; // workers wait here
    std::condition_variable m_done; // waitForWorkers waits here
    // The walk waits on its own lock, which no worker holds.
    std::mutex m_walkMutex;
    std::condition_variable m_walkWake;
    int m_workersWaiting = 0;
    int m_workersRunning = 0;
    bool m_cancelled = false;
    int m_nextDecode = 0;
    std::vector<char> m_decoded;
    int m_watermark = 0;                // every position below is decoded
    std::atomic<int> m_decodedBelow{0}; // the watermark, for the walk
    std::atomic<bool> m_hasNewFailures{false};
    std::atomic<qint64> m_fromStore{0};
    std::atomic<qint64> m_knownByBytes{0};
    std::atomic<qint64> m_decodedAfresh{0};
    QElapsedTimer m_clock;
    bool m_storeHasEntries = false;
    qint64 m_allDecodedNs = -1; // under m_mutex
    std::vector<int> m_newFailures;
    std::vector<char> m_rowGone;
    int m_claimRow = 0;
    int m_claimUnit = 0;
    qint64 m_consumed = 0; // units the walk has passed
    std::vector<UnitSlot> m_ring;
    std::unique_ptr<std::atomic<qint64>[]> m_doneUnit;
    DisplayDecodes m_displays;
    int m_folderFd = -1;
    int m_holdingFd = -1;
    int m_workers = 0;
    std::atomic<bool> m_outOfMemory{false};

    // Passes: slots [0, m_outerCap) hold the pass's outer files, then two
    // halves of m_half slots each the streamed blocks.
    bool m_windowed = false;
    int m_outerCap = 0;
    int m_half = 0;
    qint64 m_listCap = 0; // entries the rows' lists may hold together
    // Raised under the lock, read by the walk without it.
    std::atomic<int> m_passes{0};
    int m_passBegin = 0;
    int m_slabEnd = 0;
    int m_passEnd = 0; // rows of the pass; lowered when the lists grow too long
    int m_streamNext = 0;
    int m_nextHalf = 0;
    int m_rowsPerTask = 1;
    int m_walkRow = 0;
    int m_releasedBelow = 0;
    bool m_passPending = false;
    int m_inFlight = 0; // pass tasks claimed and not yet finished
    int m_covered = -1; // every row of the pass has its verdicts below this position
    std::deque<Block> m_blocks;
    std::vector<char> m_slotState; // 0 empty, 1 samples, 2 none (failed or left out)
    struct RowList
    {
        std::vector<int> same;
        size_t head = 0;
    };
    std::vector<RowList> m_rowSame; // by row − m_passBegin
    qint64 m_listEntries = 0;
    // For the walk's look without the lock.
    std::atomic<int> m_passBeginShown{-1};
    std::atomic<int> m_coveredShown{-1};
};
