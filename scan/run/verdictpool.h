#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/decode/picturedecoder.h"
#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"
#include "scan/likeness/samplekernel.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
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
    };

    VerdictPool(const PictureDecoder &decoder, Setup setup);
    ~VerdictPool();
    void startWorkers(int threads);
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
    int failure(int i) const { return m_failure[size_t(i)]; }
    FileIdentity identity(int i) const { return m_identity[size_t(i)]; }
    // File i's first chunk of samples; chunk c is chunkStride() × c further on.
    const float *samples(int i) const
    {
        return m_values.get() + size_t(i) * size_t(SampleKernel::kChunk);
    }
    qint64 chunkStride() const { return qint64(m_count) * SampleKernel::kChunk; }
    // File i's samples, contiguous.
    void copySamples(int i, float *out) const;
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

    // Waits up to the given time for a worker to finish something.
    void waitForProgress(int ms);
    // Runs one task on the calling thread; false when there is none to run.
    bool helpOnce();

    // A canvas for display, decoded by a worker; taken with takeDisplayed.
    void requestDisplay(int i, bool inHolding, const QByteArray &name);
    void takeDisplayed(std::vector<std::pair<int, std::shared_ptr<const CanvasPicture>>> &out);

private:
    struct Task
    {
        enum Kind { None, Decode, Verdicts, Display } kind = None;
        int position = 0;
        int unit = 0;
        qint64 unitIndex = 0;
        bool inHolding = false;
        QByteArray name;
    };
    struct UnitSlot
    {
        qint64 unit = -1;
        int state = 0; // 0 free, 1 being computed, 2 done
        std::vector<int> same;
    };

    bool claim(Task &task);
    void closeFolders();
    void runTask(const Task &task);
    void work();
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
    int m_samples = 0;
    int m_stride = 0;
    qint64 m_needed = 0;
    int m_unitSize = 1;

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
    std::vector<int> m_failure;
    std::vector<FileIdentity> m_identity;
    std::unique_ptr<std::atomic<bool>[]> m_out;

    std::mutex m_mutex;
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
    std::vector<int> m_newFailures;
    std::vector<char> m_rowGone;
    int m_claimRow = 0;
    int m_claimUnit = 0;
    qint64 m_consumed = 0; // units the walk has passed
    std::vector<UnitSlot> m_ring;
    std::unique_ptr<std::atomic<qint64>[]> m_doneUnit;
    struct DisplayWanted
    {
        int position;
        bool inHolding;
        QByteArray name;
    };
    std::deque<DisplayWanted> m_displayWanted;
    int m_folderFd = -1;
    int m_holdingFd = -1;
    std::vector<std::pair<int, std::shared_ptr<const CanvasPicture>>> m_displayed;
};
