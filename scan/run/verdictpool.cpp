// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/verdictpool.h"

#include "scan/run/verdictpasses.h"

#include <fcntl.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace tovix {

namespace {

// Every file's samples at once when they fit the budget; else passes.
std::unique_ptr<VerdictSchedule> scheduleFor(PoolShared &shared)
{
    const VerdictSetup &setup = shared.setup;
    const qint64 perFile = SampleTable::bytesPerFile(setup.side, qMax(setup.settings.step, 1));
    if (setup.memoryBudget > 0 && qint64(shared.count) * perFile > setup.memoryBudget)
        return std::make_unique<VerdictPasses>(shared);
    return std::make_unique<SinglePass>(shared);
}

} // namespace

VerdictPool::VerdictPool(const PictureDecoder &decoder, Setup setup)
    : m_shared(decoder, std::move(setup))
{
    const Setup &s = m_shared.setup;
    // "." of an open folder is that folder, whatever its path names by now.
    if (s.fs && s.folderFd >= 0)
        m_shared.folderFd = s.fs->openAt(s.folderFd, ".", O_RDONLY | O_DIRECTORY);
    if (s.fs && s.holdingFd >= 0)
        m_shared.holdingFd = s.fs->openAt(s.holdingFd, ".", O_RDONLY | O_DIRECTORY);
    m_schedule = scheduleFor(m_shared);
}

VerdictPool::~VerdictPool() = default;

void VerdictPool::closeFolders()
{
    // Through the seam while it is known to be alive: the run has ended and
    // the last reader is done. The destructor may run after the seam is gone.
    if (m_shared.folderFd >= 0)
        m_shared.setup.fs->close(m_shared.folderFd);
    if (m_shared.holdingFd >= 0)
        m_shared.setup.fs->close(m_shared.holdingFd);
    m_shared.folderFd = m_shared.holdingFd = -1;
}

void VerdictPool::startWorkers(int threads, int decoders)
{
    const int count = m_shared.count;
    const int workers = qMin(qMax(threads, 0), qMax(count, 1));
    // With passes a pass's decodes and verdicts come in turns: there a
    // decoder would only stand idle.
    const int decodeOnly = m_schedule->decodesAhead() ? qMin(qMax(decoders, 0), count) : 0;
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    const auto start = [this](bool decodesOnly) {
        ++m_workersRunning;
        try {
            m_shared.setup.threads.start(
                [self = shared_from_this(), decodesOnly] { self->work(decodesOnly); });
            return true;
        } catch (const std::exception &) {
            // No thread to be had (its stack is memory too): fewer workers.
            --m_workersRunning;
            return false;
        }
    };
    // The workers wait for the lock: the schedule is set up before they look.
    m_shared.workers = workers;
    m_schedule->start();
    int started = 0;
    while (started < workers && start(false))
        ++started;
    for (int i = 0; i < decodeOnly; ++i)
        if (!start(true))
            break;
    m_shared.workers = started;
}

void VerdictPool::cancel()
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_cancelled = true;
    if (m_workersRunning == 0)
        closeFolders();
    m_shared.work.notify_all();
}

void VerdictPool::waitForWorkers()
{
    std::unique_lock<std::mutex> lock(m_shared.mutex);
    m_shared.done.wait(lock, [this] { return m_workersRunning == 0; });
}

bool VerdictPool::claimDecode(Task &task)
{
    if (m_displays.claim(task.wanted)) {
        task.kind = Task::Display;
        return true;
    }
    if (m_schedule->decodesAhead() &&
        m_shared.decodes.claim(m_shared.workers, task.first, task.count)) {
        task.kind = Task::Decode;
        return true;
    }
    return false;
}

bool VerdictPool::claim(Task &task)
{
    if (claimDecode(task))
        return true;
    if (!m_schedule->claim(task.work))
        return false;
    task.kind = Task::Scheduled;
    return true;
}

void VerdictPool::runTask(const Task &task)
{
    switch (task.kind) {
    case Task::None:
        return;
    case Task::Display:
        m_displays.decode(task.wanted, m_shared.decoder, m_shared.folderFd, m_shared.holdingFd,
                          m_shared.setup.side, m_shared.setup.stretch);
        return;
    case Task::Decode: {
        DecodeStage::Canvas newest = m_shared.decodes.decode(
            task.first, task.count, m_shared.table, m_shared.folderFd, m_displays.wantsNewest());
        if (newest.picture)
            m_displays.offer(newest.position, std::move(newest.picture));
        {
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            const DecodeStage::Finished finished = m_shared.decodes.finish(task.first, task.count);
            // Only a higher watermark lets anyone on: woken for less, every
            // waiting thread would queue for the lock to find nothing new.
            if (!finished.moved && !finished.failed)
                return;
            if (finished.moved)
                m_shared.wakeWorkers();
        }
        m_shared.wakeWalk();
        return;
    }
    case Task::Scheduled:
        m_schedule->run(task.work);
        return;
    }
}

void VerdictPool::work(bool decodesOnly)
{
    // Below the window's thread: when the cores are busy, the run and its
    // event handling come first. Linux changes only this thread's priority.
    setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 5);
    std::unique_lock<std::mutex> lock(m_shared.mutex);
    for (;;) {
        Task task;
        if (decodesOnly) {
            // Once every decode is under way, the core is the run's thread's.
            if (m_cancelled || m_shared.decodes.allClaimed() || !claimDecode(task))
                break;
        } else {
            while (!m_cancelled && !claim(task)) {
                ++m_shared.workersWaiting;
                m_shared.work.wait(lock);
                --m_shared.workersWaiting;
            }
        }
        if (m_cancelled)
            break;
        lock.unlock();
        const bool ran = runGuarded(task);
        lock.lock();
        if (!ran) {
            // The walk hears of it and ends the run; the other workers stop.
            m_outOfMemory.store(true, std::memory_order_release);
            m_cancelled = true;
            m_shared.work.notify_all();
            m_shared.wakeWalk();
        }
    }
    // Decoders leave before the run ends, while the run's thread may still
    // decode through the folders itself (helpOnce): cancel() closes them then.
    if (--m_workersRunning == 0 && m_cancelled)
        closeFolders();
    m_shared.done.notify_all();
}

bool VerdictPool::runGuarded(const Task &task)
{
    try {
        runTask(task);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool VerdictPool::helpOnce()
{
    Task task;
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        if (!claim(task))
            return false;
    }
    runTask(task);
    return true;
}

// The walk's questions are answered without the workers' lock while the
// answer is "not yet": a worker holding that lock when it loses its core
// (workers run below the window's priority) would hold up the window.
void VerdictPool::takeFailures(std::vector<int> &failed)
{
    if (!m_shared.decodes.hasNewFailures())
        return;
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_shared.decodes.takeFailures(failed);
}

void VerdictPool::closeRow(int j)
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_shared.rowGone[size_t(j)] = 1;
    m_schedule->closeRow(j);
}

void VerdictPool::markOut(int i, bool outerGone)
{
    m_shared.out[size_t(i)].store(true, std::memory_order_relaxed);
    if (outerGone) {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.rowGone[size_t(i)] = 1;
        m_schedule->rowLeft(i);
    }
}

void VerdictPool::waitForProgress(int ms)
{
    // A lock of the walk's own: workers only notify, outside their lock. A
    // wake-up lost between the walk's check and this wait costs one timeout.
    std::unique_lock<std::mutex> lock(m_shared.walkMutex);
    m_shared.walkWake.wait_for(lock, std::chrono::milliseconds(ms));
}

void VerdictPool::wakeWorker()
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    if (m_shared.workersWaiting > 0)
        m_shared.work.notify_one();
}

VerdictPool::DecodeCounts VerdictPool::decodeCounts() const
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    return m_shared.decodes.counts();
}

} // namespace tovix
