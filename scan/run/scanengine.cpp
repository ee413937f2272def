// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/scanengine.h"

#include "scan/decode/canvaspicture.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
#include "scan/files/folderlock.h"
#include "scan/likeness/likeness.h"
#include "scan/run/decodesaving.h"
#include "scan/run/fastwalk.h"
#include "scan/run/memorybudget.h"
#include "scan/run/plainwalk.h"
#include "scan/run/runsteps.h"
#include "scan/run/scanrun.h"
#include "scan/run/verdictpool.h"
#include "scan/store/decodestore.h"
#include "scan/threads/threadgroup.h"

#include <QLoggingCategory>
#include <QThread>

#include <fcntl.h>

#include <new>

namespace tovix {

// Off unless asked for (QT_LOGGING_RULES="tovix.decodes.info=true"): where
// each run's samples came from, for the window as `scan -v` says it.
Q_LOGGING_CATEGORY(lcDecodes, "tovix.decodes", QtWarningMsg)
// Where the fast walk's time went (QT_LOGGING_RULES="tovix.timing.info=true").
Q_LOGGING_CATEGORY(lcTiming, "tovix.timing", QtWarningMsg)

ScanEngine::ScanEngine(ScanHost &host, FileSystem &fs)
    : m_recorder(m_record), m_host(host), m_fs(fs), m_decoder(fs)
{
    // The run's own record is kept first, before anyone else hears of it.
    m_observers.push_back(&m_recorder);
}

ScanEngine::~ScanEngine()
{
    // A file system seam belongs to the caller, who destroys it after the
    // engine: workers still reading through one finish first. The real one
    // lives as long as the program, so a window never waits here.
    if (&m_fs != &FileSystem::real())
        m_seamThreads.wait();
}

void ScanEngine::startTimer()
{
    m_timer.start();
}

bool ScanEngine::waitForWorkersToLeave(int ms)
{
    return ThreadGroup::everyThread().waitFor(ms);
}

bool ScanEngine::LoadPicSlot(int slot, const QByteArray &path)
{
    std::shared_ptr<const CanvasPicture> picture =
        produceCanvasPicture(m_decoder, AT_FDCWD, path, PicSlots::kCanvasSide, 0, m_policy.stretch);
    ++m_counts.stats.draws;
    const int index = PicSlots::slotIndex(slot);
    const bool ok = picture->decoded.ok;
    if (ok)
        m_slots.setHolderPicture(index, std::move(picture));
    else
        RunSteps::showLoadFailure(m_host, m_counts, {path, path, picture->decoded.failure});
    RunSteps::showHolder(m_host, m_slots, index);
    m_host.yieldToEvents();
    return ok;
}

void ScanEngine::clearCanvas(int slot)
{
    m_slots.clearCanvas(PicSlots::slotIndex(slot));
}

bool ScanEngine::ComparePics()
{
    ++m_counts.stats.pairsJudged;
    return judgeCanvases(m_slots.canvas(1), m_slots.canvas(2), m_host.compareSettings());
}

void ScanEngine::performRun()
{
    performRun(TargetFolder::open(m_fs, m_host.folderPath()));
}

void ScanEngine::performRun(const TargetFolder &folder)
{
    m_record = RunRecord();
    m_record.started = QDateTime::currentDateTimeUtc();
    m_counts = {};
    m_outOfMemory = false;
    m_passes = 0;
    m_leftOut = 0;
    const PictureFormats formats = m_host.pictureFormats();
    m_decoder.setFormats(formats);

    // The folder test: only an existing folder passes; an empty text, a plain
    // file or a missing path is news of its own, with no summary.
    if (!folder.found()) {
        m_host.showFolderNotFound();
        return;
    }
    if (folder.wasTrimmed())
        m_host.showTrimmedFolder(folder.path());

    m_run = std::make_unique<ScanRun>(m_fs, folder);
    // The store of earlier decodes is read while the folder is listed.
    m_store.reset();
    if (m_policy.fastWalk && !m_policy.stretch) {
        m_store = DecodeStore::forFolder(
            m_policy.decodeCache, m_run->folderFd(),
            {effectiveSettings(m_host.compareSettings()).step, PicSlots::kCanvasSide, formats},
            &m_fs);
        if (m_store)
            m_store->setReadLimit(memoryBudget());
        // A seam of the caller's may be gone before a thread of the store's
        // is: the store is then read and written on this thread.
        if (&m_fs == &FileSystem::real())
            DecodeSaving::readAhead(m_store);
    }
    // A folder of 100,000 files takes a while to list: the window keeps
    // repainting and hears a Stop meanwhile, which the run's first pair obeys.
    try {
        m_run->listFiles([this] { m_host.yieldToEvents(); }, formats);
        m_counts.stats.listedNs = m_timer.nsecsElapsed();
    } catch (const std::bad_alloc &) {
        // Too many names to hold: nothing has been touched yet.
        m_run.reset();
        m_outOfMemory = true;
        m_host.showOutOfMemory();
        ++m_counts.errors;
        showSummary(0);
        return;
    }
    m_leftOut = m_run->leftOut();
    runListedFolder();
    m_run.reset();
}

void ScanEngine::runListedFolder()
{
    const QByteArray &folder = m_run->folder();
    const qint64 count = qint64(m_run->count());

    // A folder that cannot be read through is said to be so, not taken for
    // one whose holding folder cannot be made.
    if (const int err = m_run->readError()) {
        refuseRun({ScanNews::Refusal::FolderUnreadable, folder, err});
        return;
    }

    // One run per folder: a second one says so and touches nothing. Where the
    // file system cannot lock at all, the run goes on unlocked.
    if (m_run->lockFolder().kind() == OpenOutcome::Busy) {
        refuseRun({ScanNews::Refusal::FolderBusy, folder, 0});
        return;
    }

    const int err = m_run->openMover(m_policy.dryRun);
    if (err) {
        refuseRun({ScanNews::Refusal::HoldingFolder, folder, err});
        return;
    }

    // Copies a killed run left half made: no other run can be making one now.
    FileMover &mover = m_run->mover();
    if (!m_policy.dryRun)
        mover.removeStaleParts();

    RunStart start;
    start.folder = folder;
    start.folderFd = mover.folderFd();
    start.holdingFd = m_policy.dryRun ? -1 : mover.holdingFd();
    start.settings = m_host.compareSettings();
    start.fileCount = count;
    start.dryRun = m_policy.dryRun;
    tellObservers([&](ScanObserver &o) { o.runStarted(start); });
    QList<QByteArray> names;
    names.reserve(qsizetype(count));
    for (size_t i = 0; i < m_run->count(); ++i)
        names.append(m_run->file(i).listed);
    tellObservers([&](ScanObserver &o) { o.filesListed(names); });

    // The plain walk draws and judges every pair; the fast one walks verdicts
    // worked out ahead. Both show and do the same.
    RunSteps steps(
        {m_host, m_fs, m_decoder, m_slots, m_policy, m_observers, m_counts, *m_run, *this});
    bool stopped = false;
    try {
        stopped = m_policy.fastWalk ? runFast(steps) : PlainWalk(steps).run();
    } catch (const std::bad_alloc &) {
        m_outOfMemory = true;
    }
    if (m_outOfMemory) {
        // The moves made so far stay made and on record; the run ends here,
        // with its end told and its summary shown as any run's.
        stopped = false;
        m_host.showOutOfMemory();
        ++m_counts.errors;
    }
    tellObservers(
        [&](ScanObserver &o) { o.runFinished(count, m_counts.moved, m_counts.errors, stopped); });
    // The journal's last flush can take tens of milliseconds on a busy disk.
    tellObservers(
        [&](ScanObserver &o) { o.waitUntilRecorded([this] { m_host.yieldToEvents(); }); });
    showSummary(count);
}

void ScanEngine::refuseRun(const ScanNews::Refusal &refusal)
{
    const qint64 count = qint64(m_run->count());
    m_host.showRefusal(refusal);
    ++m_counts.errors;
    m_record.folder = m_run->folder();
    m_record.folderFound = true;
    m_record.fileCount = count;
    RunRecord::Failure failure;
    switch (refusal.kind) {
    case ScanNews::Refusal::FolderUnreadable:
        failure.kind = RunRecord::Failure::Folder;
        break;
    case ScanNews::Refusal::FolderBusy:
        failure.kind = RunRecord::Failure::FolderBusy;
        break;
    case ScanNews::Refusal::HoldingFolder:
        failure.kind = RunRecord::Failure::HoldingFolder;
        break;
    }
    failure.number = refusal.systemError;
    m_record.failures.push_back(failure);
    m_record.finished = QDateTime::currentDateTimeUtc();
    showSummary(count);
}

bool ScanEngine::runFast(RunSteps &steps)
{
    VerdictPool::Setup setup;
    setup.settings = effectiveSettings(m_host.compareSettings());
    setup.equalLengthsOnly = m_host.compareSettings().exactMatch();
    setup.side = PicSlots::kCanvasSide;
    setup.stretch = m_policy.stretch;
    setup.unitSize = m_policy.verdictBlock;
    setup.fs = &m_fs;
    if (&m_fs != &FileSystem::real())
        setup.threads = m_seamThreads;
    setup.holdingFd = m_policy.dryRun ? -1 : m_run->mover().holdingFd();
    const int threads = workerThreads();
    const int decoders = qMax(m_policy.decodeOnlyThreads, 0);
    setup.memoryBudget = memoryBudget();
    // The engine's own stretch only: another gives other samples.
    // The store is held beside the samples, within the same budget: it may
    // take what they leave (none when they need passes).
    std::shared_ptr<DecodeStore> store = std::move(m_store);
    if (store &&
        (store->shape().step != setup.settings.step ||
         (setup.memoryBudget > 0 &&
          store->loadedBytes() >
              setup.memoryBudget - qint64(m_run->count()) *
                                       VerdictPool::bytesPerFile(setup.side, setup.settings.step))))
        store.reset();
    setup.store = store;
    bool stopped = false;
    ScanStats &stats = m_counts.stats;
    stats.poolStartedNs = m_timer.nsecsElapsed();
    try {
        m_run->startVerdicts(m_decoder, std::move(setup), threads, decoders,
                             [this] { m_host.yieldToEvents(); });
        FastWalk walk(steps);
        stopped = walk.run();
        walk.showPosition();
        stats.walkDoneNs = m_timer.nsecsElapsed();
    } catch (const std::bad_alloc &) {
        // Here or on a worker: the walk is gone, the run ends (runListedFolder).
        m_outOfMemory = true;
    }
    // Nothing waits for a worker busy on a slow file: it stops after that
    // file and lets go of the pool itself.
    std::shared_ptr<VerdictPool> pool = m_run->endVerdicts();
    if (!pool)
        return stopped;
    m_passes = pool->passes();
    const VerdictPool::DecodeCounts decodes = pool->decodeCounts();
    stats.fromStore = decodes.fromStore;
    stats.knownByBytes = decodes.knownByBytes;
    stats.decoded = decodes.decoded;
    if (decodes.allDecodedNs >= 0)
        stats.allDecodedNs = stats.poolStartedNs + decodes.allDecodedNs;
    if (store)
        stats.storeReadNs = store->loadNs();
    qCInfo(lcDecodes,
           "%lld from the store unread, %lld from the store after reading their bytes, "
           "%lld decoded",
           decodes.fromStore, decodes.knownByBytes, decodes.decoded);
    const auto ms = [](qint64 ns) { return ns < 0 ? -1.0 : double(ns) / 1e6; };
    qCInfo(lcTiming,
           "listed at %.1f ms, pool started at %.1f ms, store read in %.1f ms, every file "
           "decoded at %.1f ms, walk done at %.1f ms",
           ms(stats.listedNs), ms(stats.poolStartedNs), ms(stats.storeReadNs),
           ms(stats.allDecodedNs), ms(stats.walkDoneNs));
    // Kept for the next run once this one's verdicts are done. A dry run
    // keeps them too: what a decode gives does not depend on the moves.
    if (store && !m_outOfMemory && !pool->takesPasses()) {
        if (&m_fs == &FileSystem::real())
            DecodeSaving::later(store, pool);
        else
            try {
                DecodeSaving::now(*store, *pool);
            } catch (const std::bad_alloc &) {
                // No store this time; the run was not changed by it.
            }
    }
    // A big folder's pool takes tens of milliseconds to free: not on the
    // window's thread, on the way to the summary; here when no thread can start.
    try {
        ThreadGroup::everyThread().start([pool = std::move(pool)]() mutable { pool.reset(); });
    } catch (const std::exception &) {
    }
    return stopped;
}

int ScanEngine::workerThreads() const
{
    return m_policy.decodeThreads < 0 ? QThread::idealThreadCount() : m_policy.decodeThreads;
}

qint64 ScanEngine::memoryBudget() const
{
    return m_policy.memoryBudget > 0
               ? m_policy.memoryBudget
               : MemoryBudget::derived(workerThreads() + qMax(m_policy.decodeOnlyThreads, 0));
}

void ScanEngine::showSummary(qint64 count)
{
    const float elapsed = float(double(m_timer.nsecsElapsed()) / 1e9);
    m_host.showSummary({count, m_counts.moved, m_counts.errors, elapsed});
}

} // namespace tovix
