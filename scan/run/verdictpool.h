// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/picturedecoder.h"
#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"
#include "scan/run/decodestage.h"
#include "scan/run/displaydecodes.h"
#include "scan/run/poolshared.h"
#include "scan/run/sampletable.h"
#include "scan/run/singlepass.h"
#include "scan/run/verdictschedule.h"
#include "scan/run/verdictsetup.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tovix {

// The run's work ahead of its walk, on worker threads: every file decoded
// once into its samples, then the verdicts of every pair an outer file may
// still meet, in blocks of inner files ("units") in the scan's order. Only the
// inner files judged the same are kept, so a unit's result is a short list.
//
// Workers hold the pool by shared_ptr and only read files and compute; the
// run's thread walks the results in order and decides everything. With no
// worker threads the run's thread does the same work itself, on demand.
//
// Its parts: the samples (SampleTable), the files' first decodes
// (DecodeStage), which files meet in which units (UnitLayout), and how the
// verdicts are worked out, a VerdictSchedule: every file's samples at once
// (SinglePass, with its UnitRing), or, when they do not fit the setup's
// memory budget, passes over windows of them (VerdictPasses). The pool
// itself runs the workers, the canvases asked for display first, and hands
// the walk's questions to its schedule. A file's failure and identity are
// those of its first decode; a later decode that fails is reported as a new
// failure, and any move still rests on the identity check before it.
class VerdictPool : public std::enable_shared_from_this<VerdictPool>
{
public:
    using Setup = VerdictSetup;
    using DecodeCounts = DecodeStage::Counts;

    static qint64 bytesPerFile(int side, int step) { return SampleTable::bytesPerFile(side, step); }
    static constexpr int kTileRows = SinglePass::kTileRows;
    static int tileBlockFiles(int samples, int stride, qint64 needed)
    {
        return SinglePass::tileBlockFiles(samples, stride, needed);
    }

    VerdictPool(const PictureDecoder &decoder, Setup setup);
    ~VerdictPool();
    // Fewer workers than asked for when threads cannot be started; with none
    // at all the run's thread does the work (helpOnce). The decoders only
    // decode the files, and end once every file's decode is under way; with
    // passes none start.
    void startWorkers(int threads, int decoders = 0);
    int workers() const { return m_shared.workers; }
    // A worker's allocation failed: the pool has stopped, and the run ends
    // with the out-of-memory message.
    bool outOfMemory() const { return m_outOfMemory.load(std::memory_order_acquire); }
    // Passes over the files begun so far: 1 when everything fits the budget.
    int passes() const { return m_schedule->passes(); }
    bool takesPasses() const { return m_schedule->takesPasses(); }
    // Workers stop after the task each one is on; nothing waits for them.
    void cancel();
    // Blocks until every worker has left (for callers whose file system
    // seam does not outlive the run).
    void waitForWorkers();

    int count() const { return m_shared.count; }
    int samplesPerFile() const { return m_shared.table.samples(); }
    int stride() const { return m_shared.table.stride(); }
    qint64 needed() const { return m_shared.table.needed(); }
    const EffectiveSettings &settings() const { return m_shared.setup.settings; }

    // Files meet only within their group (UnitLayout).
    int groupOf(int i) const { return m_shared.units.groupOf(i); }
    int rankOf(int i) const { return m_shared.units.rankOf(i); }
    const std::vector<int> &members(int group) const { return m_shared.units.members(group); }
    int unitsOf(int j) const { return m_shared.units.unitsOf(j); }
    int unitBegin(int j, int unit) const { return m_shared.units.unitBegin(j, unit); }
    int unitEnd(int j, int unit) const { return m_shared.units.unitEnd(j, unit); }

    // The run's thread only, below.

    // True once file i is decoded; its failure, identity and samples are then fixed.
    bool isDecoded(int i) const { return m_shared.decodes.isDecoded(i); }
    // Row j may be walked: decoded, and with passes held by the pass under way.
    bool outerReady(int j) { return m_schedule->outerReady(j); }
    int failure(int i) const { return m_shared.decodes.failure(i); }
    FileIdentity identity(int i) const { return m_shared.decodes.identity(i); }
    // The hash of the bytes that decode read (PictureDecoder::bytesHash); 0 when not known.
    quint64 bytesHash(int i) const { return m_shared.decodes.bytesHash(i); }
    // Its picture's colour, for a plan's first ticks; not known after a failure.
    const ColourSignature &colour(int i) const { return m_shared.decodes.colour(i); }
    // File i's samples, contiguous. With passes, a file not held now is
    // decoded again here; false when that decode fails.
    bool copySamples(int i, float *out) { return m_schedule->copySamples(i, out); }
    // The walk enters row j: with passes, the rows before it are done with,
    // and a pass whose rows are all behind the walk makes way for the next.
    void walkReached(int j) { m_schedule->walkReached(j); }
    // Positions whose decode failed since the last call, in no particular order.
    void takeFailures(std::vector<int> &failed);

    // The inner positions of unit `unit` of row j judged the same, once
    // computed. The unit is then handed over for good.
    bool takeUnit(int j, int unit, std::vector<int> &same)
    {
        return m_schedule->takeUnit(j, unit, same);
    }
    // The walk passes row j without its verdicts: closeRow stops workers
    // taking more of it, rowSettled says when none is still on one, and
    // skipRow, on a closed row, then frees its units (it would wait for any
    // still in work).
    void closeRow(int j);
    bool rowSettled(int j) { return m_schedule->rowSettled(j); }
    void skipRow(int j) { m_schedule->skipRow(j); }
    // A position left play; outerGone when its own row is still to come.
    void markOut(int i, bool outerGone);

    // Every decoded position, in play or not: its identity, its bytes' hash
    // (0 when they were not read whole), failure, samples (contiguous; unset
    // with a failure) and colour. Any thread; none with passes.
    void forEachDecode(const VerdictSchedule::DecodeVisitor &each)
    {
        m_schedule->forEachDecode(each);
    }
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
    struct Task
    {
        enum Kind { None, Display, Decode, Scheduled } kind = None;
        DisplayDecodes::Wanted wanted;
        int first = 0;
        int count = 0;
        VerdictSchedule::Task work;
    };

    // The lock held: a display decode or a file's first decode, the
    // decoders' work; claim adds the schedule's.
    bool claimDecode(Task &task);
    bool claim(Task &task);
    void runTask(const Task &task);
    // False when the task ran out of memory.
    bool runGuarded(const Task &task);
    void work(bool decodesOnly);
    void closeFolders();

    PoolShared m_shared;
    std::unique_ptr<VerdictSchedule> m_schedule;
    DisplayDecodes m_displays;
    int m_workersRunning = 0;
    bool m_cancelled = false;
    std::atomic<bool> m_outOfMemory{false};
};

} // namespace tovix
