#include "scanengine.h"

#include "canvaspicture.h"
#include "fastwalk.h"
#include "filemover.h"
#include "folderlisting.h"
#include "folderlock.h"
#include "likeness.h"
#include "scanmessages.h"
#include "verdictpool.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>

namespace {

QString displayPath(const QByteArray &path)
{
    return QFile::decodeName(path);
}

// A file that keeps changing while it is judged is left where it is.
constexpr int kMaxRedraws = 3;
// Files set up for the run between two yields to the window: a millisecond or so.
constexpr size_t kFilesBetweenYields = 1024;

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
    return VerdictPool::waitForEveryWorker(ms);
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
        m_lastFailure = decoded.failure;
        m_host.showErrorMessage(ScanMessages::loadFailure(displayPath(path), decoded.failure));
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

bool ScanEngine::loadPosition(int slot, std::vector<RunFile> &files, size_t i)
{
    const bool ok = finishLoad(slot, files[i].path, decodeNowAt(m_folderFd, files[i].listed));
    if (!ok)
        reportLoadFailure(files, i);
    return ok;
}

void ScanEngine::reportLoadFailure(const std::vector<RunFile> &files, size_t i)
{
    tellObservers([&](ScanObserver &o) { o.loadFailed(files[i].name, m_lastFailure); });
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
    m_stats = {};

    // The folder test: only an existing folder passes; an empty text, a plain
    // file or a missing path gets the not-found message.
    QString folderText = m_host.folderText();
    struct stat st;
    if (folderText.isEmpty() ||
        m_fs.statAt(AT_FDCWD, QFile::encodeName(folderText).constData(), &st, 0) != 0 ||
        !S_ISDIR(st.st_mode)) {
        m_host.showMessage(ScanMessages::folderNotFound());
        return;
    }
    const QString trimmed = trimTrailingSeparator(folderText);
    if (trimmed != folderText) {
        folderText = trimmed;
        m_host.setFolderText(folderText);
    }
    const QByteArray folder = QFile::encodeName(folderText);

    // The folder is resolved once: listing, reading, identity checks and
    // moves all go through this one open folder, whatever its path names later.
    const int folderFd = m_fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY);
    const int openError = folderFd < 0 ? errno : 0;
    struct FolderGuard
    {
        FileSystem &fs;
        int &fd;
        ~FolderGuard()
        {
            if (fd >= 0)
                fs.close(fd);
            fd = -1;
        }
    } guard{m_fs, m_folderFd};
    m_folderFd = folderFd;

    // A folder of 100,000 files takes a while to list: the window keeps
    // repainting and hears a Stop meanwhile, which the run's first pair obeys.
    const auto keepAlive = [this] { m_host.yieldToEvents(); };
    std::vector<RunFile> files;
    if (folderFd >= 0)
        for (ListedFile &listed : listImageFilesAt(m_fs, folderFd, keepAlive)) {
            if (files.size() % kFilesBetweenYields == kFilesBetweenYields - 1)
                keepAlive();
            RunFile file;
            file.path = joinPath(folder, listed.name);
            file.shownName = QFile::decodeName(listed.name);
            file.length = listed.length;
            file.listed = listed.name;
            file.name = std::move(listed.name);
            files.push_back(std::move(file));
        }
    const qint64 count = qint64(files.size());

    // One run per folder: a second one says so and touches nothing. Where the
    // file system cannot lock at all, the run goes on unlocked.
    FolderLock lock;
    if (folderFd >= 0 && lock.acquire(m_fs, folderFd) == EWOULDBLOCK) {
        refuseRun(ScanMessages::folderBusy(displayPath(folder)), RunRecord::Failure::FolderBusy,
                  EWOULDBLOCK, folder, count);
        return;
    }

    FileMover mover(m_fs);
    const int err = folderFd < 0      ? openError
                    : m_policy.dryRun ? mover.openFoldersToPlan(".", folderFd)
                                      : mover.openFolders(".", folderFd);
    if (err) {
        const QByteArray holding = joinPath(folder, FileMover::kHoldingName);
        refuseRun(ScanMessages::holdingFolderFailure(displayPath(holding), err),
                  RunRecord::Failure::HoldingFolder, err, folder, count);
        return;
    }

    // Copies a killed run left half made: no other run can be making one now.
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
    const bool stopped =
        m_policy.reuseCanvases ? runFast(files, mover, folder) : runComparisons(files, mover);
    tellObservers([&](ScanObserver &o) { o.runFinished(count, m_dupCount, m_errCount, stopped); });
    // The journal's last flush can take tens of milliseconds on a busy disk.
    tellObservers(
        [&](ScanObserver &o) { o.waitUntilRecorded([this] { m_host.yieldToEvents(); }); });
    showSummary(count);
}

void ScanEngine::refuseRun(const QString &message, RunRecord::Failure::Kind kind, int number,
                           const QByteArray &folder, qint64 count)
{
    m_host.showErrorMessage(message);
    ++m_errCount;
    m_record.folder = folder;
    m_record.folderFound = true;
    m_record.fileCount = count;
    RunRecord::Failure failure;
    failure.kind = kind;
    failure.number = number;
    m_record.failures.push_back(failure);
    m_record.finished = QDateTime::currentDateTimeUtc();
    showSummary(count);
}

void ScanEngine::takeOutOfPlay(std::vector<RunFile> &files, size_t i)
{
    files[i].name.clear();
}

bool ScanEngine::runComparisons(std::vector<RunFile> &files, FileMover &mover)
{
    const size_t count = files.size();
    const qint64 allPairs = qint64(count) * qint64(count > 0 ? count - 1 : 0) / 2;
    qint64 pairsPassed = 0;
    for (size_t j = 0; j < count; ++j) {
        if (!files[j].name.isEmpty()) {
            m_host.setSlotCaption(1, files[j].shownName);
            if (!loadPosition(1, files, j)) {
                takeOutOfPlay(files, j);
            } else {
                for (size_t k = j + 1; k < count; ++k) {
                    if (files[k].name.isEmpty())
                        continue;
                    // Read once per pair: the window keeps them locked during a run.
                    const CompareSettings settings = m_host.compareSettings();
                    // Exact-match mode draws only pairs of equal length. The outer
                    // file is still in play here: of an equal pair the inner one moves.
                    if (!settings.exactMatch() || files[k].length == files[j].length) {
                        m_host.setSlotCaption(2, files[k].shownName);
                        if (!loadPosition(2, files, k))
                            takeOutOfPlay(files, k);
                        else if (judge(settings))
                            moveDuplicate(files, j, k, mover);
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

ScanEngine::Freshness ScanEngine::redrawIfChanged(int slot, std::vector<RunFile> &files, size_t i,
                                                  FileIdentity &now)
{
    now = identityAt(m_folderFd, files[i].listed);
    if (now == m_slots.holderIdentity(slot))
        return Freshness::Unchanged;
    const auto fresh = decodeNowAt(m_folderFd, files[i].listed);
    if (!finishLoad(slot, files[i].path, fresh)) {
        reportLoadFailure(files, i);
        takeOutOfPlay(files, i);
        return Freshness::Failed;
    }
    return Freshness::Redrawn;
}

// No move rests on a stale picture: a file that changed since it was drawn is
// drawn afresh and the pair judged again. Gives the lengths of that moment.
bool ScanEngine::confirmUnchanged(std::vector<RunFile> &files, size_t j, size_t k,
                                  FileIdentity &identityJ, FileIdentity &identityK)
{
    for (int round = 0; round < kMaxRedraws; ++round) {
        FileIdentity outer;
        const Freshness outerState =
            files[j].name.isEmpty() ? Freshness::Unchanged : redrawIfChanged(1, files, j, outer);
        if (outerState == Freshness::Failed)
            return false;
        FileIdentity inner;
        const Freshness innerState = redrawIfChanged(2, files, k, inner);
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

void ScanEngine::moveDuplicate(std::vector<RunFile> &files, size_t j, size_t k, FileMover &mover)
{
    FileIdentity identityJ;
    FileIdentity identityK;
    if (!confirmUnchanged(files, j, k, identityJ, identityK))
        return;

    // The smaller file goes; on equal lengths, or when the outer file has
    // already gone, the inner one.
    const size_t x = !files[j].name.isEmpty() && identityJ.size < identityK.size ? j : k;
    const size_t kept = x == j ? k : j;
    carryOutMove(files, x, kept, x == j ? identityJ : identityK, x == j ? identityK : identityJ,
                 mover);
    takeOutOfPlay(files, x);
}

bool ScanEngine::runFast(std::vector<RunFile> &files, FileMover &mover, const QByteArray &folder)
{
    VerdictPool::Setup setup;
    setup.settings = effectiveSettings(m_host.compareSettings());
    setup.equalLengthsOnly = m_host.compareSettings().exactMatch();
    setup.side = PicSlots::kCanvasSide;
    setup.stretch = m_policy.stretch;
    setup.unitSize = m_policy.verdictBlock;
    setup.fs = &m_fs;
    setup.folderFd = m_folderFd;
    setup.holdingFd = m_policy.dryRun ? -1 : mover.holdingFd();
    // A big folder's set-up yields now and then, as its listing did.
    const bool bigFolder = files.size() >= kFilesBetweenYields;
    for (const RunFile &file : files) {
        setup.names.push_back(file.listed);
        setup.lengths.push_back(file.length);
        if (setup.names.size() % kFilesBetweenYields == 0)
            m_host.yieldToEvents();
    }
    auto pool = std::make_shared<VerdictPool>(m_decoder, std::move(setup));
    if (bigFolder)
        m_host.yieldToEvents();
    const int threads =
        m_policy.decodeThreads < 0 ? QThread::idealThreadCount() : m_policy.decodeThreads;
    pool->startWorkers(threads);
    FastWalk walk(*this, files, mover, pool, joinPath(folder, FileMover::kHoldingName));
    m_beforeBox = [&walk] { walk.showPosition(); };
    const bool stopped = walk.run();
    walk.showPosition();
    m_beforeBox = nullptr;
    // Nothing waits for a worker busy on a slow file: it stops after that
    // file and lets go of the pool itself.
    pool->cancel();
    if (&m_fs != &FileSystem::real())
        m_poolsOnSeam.push_back(pool);
    return stopped;
}

void ScanEngine::carryOutMove(std::vector<RunFile> &files, size_t x, size_t kept,
                              const FileIdentity &identity, const FileIdentity &keptIdentity,
                              FileMover &mover)
{
    MovePlan plan;
    plan.name = files[x].name;
    plan.identity = identity;
    plan.keptInHolding = files[kept].name.isEmpty();
    plan.keptName = plan.keptInHolding ? files[kept].holdingName : files[kept].name;
    plan.keptIdentity = plan.keptInHolding ? FileIdentity() : keptIdentity;
    plan.length = identity.size;
    plan.keptLength = plan.keptInHolding ? files[kept].movedLength : keptIdentity.size;
    tellObservers([&](ScanObserver &o) { o.moveStarting(plan); });
    const FileMover::Result result =
        m_policy.dryRun ? mover.plan(files[x].name) : mover.move(files[x].name);
    MoveOutcome outcome;
    outcome.moved = result.moved;
    outcome.finalName = result.finalName;
    outcome.systemError = result.systemError;
    outcome.stage = result.stage;
    tellObservers([&](ScanObserver &o) { o.moveFinished(plan, outcome); });
    if (result.moved) {
        files[x].holdingName = result.finalName;
        files[x].movedLength = identity.size;
        ++m_dupCount;
    } else {
        beforeBox();
        m_host.showErrorMessage(ScanMessages::moveFailure(displayPath(files[x].path), result.stage,
                                                          result.systemError));
        ++m_errCount;
    }
}

void ScanEngine::showSummary(qint64 count)
{
    const float elapsed = float(double(m_timer.nsecsElapsed()) / 1e9);
    m_host.showMessage(ScanMessages::summary(count, m_dupCount, m_errCount, elapsed));
}
