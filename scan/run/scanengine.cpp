#include "scan/run/scanengine.h"

#include "scan/decode/canvaspicture.h"
#include "scan/files/diskname.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
#include "scan/files/folderlock.h"
#include "scan/likeness/likeness.h"
#include "scan/run/decodestore.h"
#include "scan/run/enginethreads.h"
#include "scan/run/fastwalk.h"
#include "scan/run/memorybudget.h"
#include "scan/run/scanmessages.h"
#include "scan/run/scanrun.h"
#include "scan/run/verdictpool.h"

#include <QThread>

#include <fcntl.h>

#include <new>

namespace {

// A file that keeps changing while it is judged is left where it is.
constexpr int kMaxRedraws = 3;

} // namespace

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
    for (const std::weak_ptr<VerdictPool> &weak : m_poolsOnSeam)
        if (const std::shared_ptr<VerdictPool> pool = weak.lock())
            pool->waitForWorkers();
}

void ScanEngine::startTimer()
{
    m_timer.start();
}

bool ScanEngine::waitForWorkersToLeave(int ms)
{
    return EngineThreads::waitForAll(ms);
}

std::shared_ptr<const CanvasPicture> ScanEngine::decodeNowAt(int dirFd,
                                                             const QByteArray &name) const
{
    return produceCanvasPicture(m_decoder, dirFd, name, PicSlots::kCanvasSide, 0, m_policy.stretch);
}

bool ScanEngine::LoadPicSlot(int slot, const QByteArray &path)
{
    return finishLoad(slot, path, decodeNowAt(AT_FDCWD, path));
}

bool ScanEngine::finishLoad(int slot, const QByteArray &path,
                            std::shared_ptr<const CanvasPicture> picture)
{
    bool result = true;
    ++m_stats.draws;
    const int index = PicSlots::slotIndex(slot);
    const DecodeResult &decoded = picture->decoded;
    if (decoded.ok) {
        m_slots.setHolderPicture(index, std::move(picture));
    } else {
        m_host.showErrorMessage(ScanMessages::loadFailure(m_host.shownPath(path), decoded.failure));
        ++m_errCount;
        result = false;
    }

    m_slots.stretchHolderOntoCanvas(index);
    m_host.showCanvas(index, m_slots.canvas(index));
    m_host.yieldToEvents();
    return result;
}

void ScanEngine::clearCanvas(int slot)
{
    m_slots.clearCanvas(PicSlots::slotIndex(slot));
}

bool ScanEngine::loadPosition(int slot, size_t i)
{
    const RunFile &file = m_run->file(i);
    auto picture = decodeNowAt(m_run->folderFd(), file.listed);
    const int failure = picture->decoded.failure;
    const bool ok = finishLoad(slot, file.path, std::move(picture));
    if (!ok)
        reportLoadFailure(i, failure);
    return ok;
}

void ScanEngine::reportLoadFailure(size_t i, int failure)
{
    tellObservers([&](ScanObserver &o) { o.loadFailed(m_run->file(i).listed, failure); });
}

bool ScanEngine::ComparePics()
{
    return judge(m_host.compareSettings());
}

bool ScanEngine::judge(const CompareSettings &settings)
{
    ++m_stats.pairsJudged;
    return ::ComparePics(m_slots.canvas(1), m_slots.canvas(2), settings);
}

FileIdentity ScanEngine::identityAt(int dirFd, const QByteArray &name) const
{
    struct stat st;
    if (m_fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    return FileIdentity::of(st);
}

void ScanEngine::performRun()
{
    m_record = RunRecord();
    m_record.started = QDateTime::currentDateTimeUtc();
    m_dupCount = 0;
    m_errCount = 0;
    m_outOfMemory = false;
    m_passes = 0;
    m_stats = {};

    // The folder test: only an existing folder passes; an empty text, a plain
    // file or a missing path gets the not-found message.
    QByteArray folder = m_host.folderPath();
    struct stat st;
    if (folder.isEmpty() || m_fs.statAt(AT_FDCWD, folder.constData(), &st, 0) != 0 ||
        !S_ISDIR(st.st_mode)) {
        m_host.showMessage(ScanMessages::folderNotFound());
        return;
    }
    const QByteArray trimmed = trimTrailingSeparator(folder);
    if (trimmed != folder) {
        folder = trimmed;
        m_host.setFolderText(trimTrailingSeparator(m_host.folderText()));
    }

    m_run = std::make_unique<ScanRun>(m_fs, folder);
    // A folder of 100,000 files takes a while to list: the window keeps
    // repainting and hears a Stop meanwhile, which the run's first pair obeys.
    try {
        m_run->listFiles([this] { m_host.yieldToEvents(); });
    } catch (const std::bad_alloc &) {
        // Too many names to hold: nothing has been touched yet.
        m_run.reset();
        m_outOfMemory = true;
        m_host.showErrorMessage(ScanMessages::outOfMemory());
        ++m_errCount;
        showSummary(0);
        return;
    }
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
        refuseRun(ScanMessages::folderUnreadable(m_host.shownPath(folder), err),
                  RunRecord::Failure::Folder, err);
        return;
    }

    // One run per folder: a second one says so and touches nothing. Where the
    // file system cannot lock at all, the run goes on unlocked.
    if (m_run->lockFolder() == EWOULDBLOCK) {
        refuseRun(ScanMessages::folderBusy(m_host.shownPath(folder)),
                  RunRecord::Failure::FolderBusy, EWOULDBLOCK);
        return;
    }

    const int err = m_run->openMover(m_policy.dryRun);
    if (err) {
        const QByteArray holding = joinPath(folder, DiskName::kHoldingFolder);
        refuseRun(ScanMessages::holdingFolderFailure(m_host.shownPath(holding), err),
                  RunRecord::Failure::HoldingFolder, err);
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

    // The plain walk draws and judges every pair; the fast one walks verdicts
    // worked out ahead. Both show and do the same.
    bool stopped = false;
    try {
        stopped = m_policy.reuseCanvases ? runFast() : runComparisons();
    } catch (const std::bad_alloc &) {
        m_outOfMemory = true;
    }
    if (m_outOfMemory) {
        // The moves made so far stay made and on record; the run ends here,
        // with its end told and its summary shown as any run's.
        stopped = false;
        m_host.showErrorMessage(ScanMessages::outOfMemory());
        ++m_errCount;
    }
    tellObservers([&](ScanObserver &o) { o.runFinished(count, m_dupCount, m_errCount, stopped); });
    // The journal's last flush can take tens of milliseconds on a busy disk.
    tellObservers(
        [&](ScanObserver &o) { o.waitUntilRecorded([this] { m_host.yieldToEvents(); }); });
    showSummary(count);
}

void ScanEngine::refuseRun(const QString &message, RunRecord::Failure::Kind kind, int number)
{
    const qint64 count = qint64(m_run->count());
    m_host.showErrorMessage(message);
    ++m_errCount;
    m_record.folder = m_run->folder();
    m_record.folderFound = true;
    m_record.fileCount = count;
    RunRecord::Failure failure;
    failure.kind = kind;
    failure.number = number;
    m_record.failures.push_back(failure);
    m_record.finished = QDateTime::currentDateTimeUtc();
    showSummary(count);
}

bool ScanEngine::runComparisons()
{
    ScanRun &run = *m_run;
    const size_t count = run.count();
    const qint64 allPairs = qint64(count) * qint64(count > 0 ? count - 1 : 0) / 2;
    qint64 pairsPassed = 0;
    for (size_t j = 0; j < count; ++j) {
        run.enterRow(int(j));
        if (run.inPlay(j)) {
            m_host.setSlotCaption(1, run.file(j).shownName);
            if (!loadPosition(1, j)) {
                run.takeOutOfPlay(j);
            } else {
                for (size_t k = j + 1; k < count; ++k) {
                    if (!run.inPlay(k))
                        continue;
                    // Read once per pair: the window keeps them locked during a run.
                    const CompareSettings settings = m_host.compareSettings();
                    // Exact-match mode draws only pairs of equal length. The outer
                    // file is still in play here: of an equal pair the inner one moves.
                    if (!settings.exactMatch() || run.file(k).length == run.file(j).length) {
                        m_host.setSlotCaption(2, run.file(k).shownName);
                        if (!loadPosition(2, k))
                            run.takeOutOfPlay(k);
                        else if (judge(settings))
                            moveDuplicate(j, k);
                    }
                    if (m_host.stopRequested())
                        return true;
                }
            }
        }
        pairsPassed += qint64(count - 1 - j);
        tellObservers([&](ScanObserver &o) { o.progress(pairsPassed, allPairs); });
        if (m_host.stopRequested())
            return true;
    }
    return false;
}

ScanEngine::Freshness ScanEngine::redrawIfChanged(int slot, size_t i, FileIdentity &now)
{
    const RunFile &file = m_run->file(i);
    now = identityAt(m_run->folderFd(), file.listed);
    if (now == m_slots.holderIdentity(slot))
        return Freshness::Unchanged;
    auto fresh = decodeNowAt(m_run->folderFd(), file.listed);
    const int failure = fresh->decoded.failure;
    if (!finishLoad(slot, file.path, std::move(fresh))) {
        reportLoadFailure(i, failure);
        m_run->takeOutOfPlay(i);
        return Freshness::Failed;
    }
    return Freshness::Redrawn;
}

// No move rests on a stale picture: a file that changed since it was drawn is
// drawn afresh and the pair judged again. Gives the lengths of that moment.
bool ScanEngine::confirmUnchanged(size_t j, size_t k, FileIdentity &identityJ,
                                  FileIdentity &identityK)
{
    for (int round = 0; round < kMaxRedraws; ++round) {
        FileIdentity outer;
        const Freshness outerState =
            m_run->inPlay(j) ? redrawIfChanged(1, j, outer) : Freshness::Unchanged;
        if (outerState == Freshness::Failed)
            return false;
        FileIdentity inner;
        const Freshness innerState = redrawIfChanged(2, k, inner);
        if (innerState == Freshness::Failed)
            return false;
        if (outerState == Freshness::Unchanged && innerState == Freshness::Unchanged) {
            identityJ = outer;
            identityK = inner;
            return true;
        }
        if (!ComparePics())
            return false;
    }
    return false;
}

void ScanEngine::moveDuplicate(size_t j, size_t k)
{
    FileIdentity identityJ;
    FileIdentity identityK;
    if (!confirmUnchanged(j, k, identityJ, identityK))
        return;

    // The smaller file goes; on equal lengths, or when the outer file has
    // already gone, the inner one.
    const size_t x = m_run->inPlay(j) && identityJ.size < identityK.size ? j : k;
    const size_t kept = x == j ? k : j;
    // Both slots hold the pair as it was judged just now.
    const Agreement agreement =
        agreementOf(m_slots.canvas(1), m_slots.canvas(2), m_host.compareSettings());
    carryOutMove(x, kept, agreement, x == j ? identityJ : identityK,
                 x == j ? identityK : identityJ);
    m_run->takeOutOfPlay(x);
}

bool ScanEngine::runFast()
{
    VerdictPool::Setup setup;
    setup.settings = effectiveSettings(m_host.compareSettings());
    setup.equalLengthsOnly = m_host.compareSettings().exactMatch();
    setup.side = PicSlots::kCanvasSide;
    setup.stretch = m_policy.stretch;
    setup.unitSize = m_policy.verdictBlock;
    setup.fs = &m_fs;
    setup.holdingFd = m_policy.dryRun ? -1 : m_run->mover().holdingFd();
    const int threads =
        m_policy.decodeThreads < 0 ? QThread::idealThreadCount() : m_policy.decodeThreads;
    setup.memoryBudget =
        m_policy.memoryBudget > 0 ? m_policy.memoryBudget : MemoryBudget::derived(threads);
    // The engine's own stretch only: another gives other samples.
    std::shared_ptr<DecodeStore> store;
    if (!m_policy.stretch)
        store = DecodeStore::forFolder(m_policy.decodeCache, m_run->folderFd(),
                                       {setup.settings.step, setup.side});
    setup.store = store;
    bool stopped = false;
    try {
        m_run->startVerdicts(m_decoder, std::move(setup), threads,
                             [this] { m_host.yieldToEvents(); });
        FastWalk walk(*this, *m_run);
        m_run->setBeforeBox([&walk] { walk.showPosition(); });
        stopped = walk.run();
        walk.showPosition();
        m_run->setBeforeBox(nullptr);
    } catch (const std::bad_alloc &) {
        // Here or on a worker: the walk is gone, the run ends (runListedFolder).
        m_run->setBeforeBox(nullptr);
        m_outOfMemory = true;
    }
    // Nothing waits for a worker busy on a slow file: it stops after that
    // file and lets go of the pool itself.
    std::shared_ptr<VerdictPool> pool = m_run->endVerdicts();
    if (!pool)
        return stopped;
    m_passes = pool->passes();
    // Kept for the next run once this one's verdicts are done. A dry run
    // keeps them too: what a decode gives does not depend on the moves.
    if (store && !m_outOfMemory && !pool->takesPasses())
        DecodeStore::saveLater(store, pool);
    if (&m_fs != &FileSystem::real())
        m_poolsOnSeam.push_back(pool);
    // A big folder's pool takes tens of milliseconds to free: not on the
    // window's thread, on the way to the summary; here when no thread can start.
    try {
        EngineThreads::start([pool = std::move(pool)]() mutable { pool.reset(); });
    } catch (const std::exception &) {
    }
    return stopped;
}

void ScanEngine::carryOutMove(size_t x, size_t kept, const Agreement &agreement,
                              const FileIdentity &identity, const FileIdentity &keptIdentity)
{
    const RunFile &moving = m_run->file(x);
    const RunFile &staying = m_run->file(kept);
    MovePlan plan;
    plan.name = moving.listed;
    plan.identity = identity;
    plan.keptInHolding = !m_run->inPlay(kept);
    plan.keptName = plan.keptInHolding ? staying.holdingName : staying.listed;
    plan.keptIdentity = plan.keptInHolding ? FileIdentity() : keptIdentity;
    plan.length = identity.size;
    plan.keptLength = plan.keptInHolding ? staying.movedLength : keptIdentity.size;
    plan.agreedPoints = agreement.agreed;
    plan.samplePoints = agreement.samples;
    FileMover &mover = m_run->mover();
    if (!m_policy.dryRun)
        plan.digest = mover.digestBeforeMove(moving.listed);
    tellObservers([&](ScanObserver &o) { o.moveStarting(plan); });
    const FileMover::Result result =
        m_policy.dryRun ? mover.plan(moving.listed) : mover.move(moving.listed);
    MoveOutcome outcome;
    outcome.moved = result.moved;
    outcome.finalName = result.finalName;
    outcome.systemError = result.systemError;
    outcome.stage = result.stage;
    tellObservers([&](ScanObserver &o) { o.moveFinished(plan, outcome); });
    if (result.moved) {
        m_run->recordMove(x, result.finalName, identity.size);
        ++m_dupCount;
    } else {
        m_run->beforeBox();
        m_host.showErrorMessage(ScanMessages::moveFailure(m_host.shownPath(moving.path),
                                                          result.stage, result.systemError));
        ++m_errCount;
    }
}

void ScanEngine::showSummary(qint64 count)
{
    const float elapsed = float(double(m_timer.nsecsElapsed()) / 1e9);
    m_host.showMessage(ScanMessages::summary(count, m_dupCount, m_errCount, elapsed));
}
