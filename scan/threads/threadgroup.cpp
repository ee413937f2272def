// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/threads/threadgroup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovix {

// Threads are plain std::threads, detached and counted: a stopped run must
// not wait for a worker on a slow file, which a joined thread would make it
// do, and their start and end are pthread calls that ThreadSanitizer sees,
// where a Qt thread pool's hand-over goes through Qt's own locks, which it
// does not see in a Qt not built for it.
struct ThreadGroup::Count
{
    std::mutex mutex;
    std::condition_variable left;
    int running = 0;

    void enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0)
            left.notify_all();
    }
};

ThreadGroup::ThreadGroup() : m_count(std::make_shared<Count>()) {}

ThreadGroup::ThreadGroup(std::shared_ptr<Count> count) : m_count(std::move(count)) {}

ThreadGroup &ThreadGroup::everyThread()
{
    // Never destroyed: the last thread leaves it after everything else it touched.
    static auto *every = new ThreadGroup(std::make_shared<Count>());
    return *every;
}

void ThreadGroup::start(std::function<void()> job) const
{
    const std::shared_ptr<Count> every = everyThread().m_count;
    const std::shared_ptr<Count> own = m_count == every ? nullptr : m_count;
    every->enter();
    if (own)
        own->enter();
    const auto leave = [every, own] {
        if (own)
            own->leave();
        every->leave();
    };
    try {
        std::thread([job = std::move(job), leave]() mutable {
            job();
            job = nullptr;
            leave();
        }).detach();
    } catch (...) {
        // Never started (no memory for its stack): not counted either.
        leave();
        throw;
    }
}

void ThreadGroup::wait() const
{
    std::unique_lock<std::mutex> lock(m_count->mutex);
    m_count->left.wait(lock, [this] { return m_count->running == 0; });
}

bool ThreadGroup::waitFor(int ms) const
{
    std::unique_lock<std::mutex> lock(m_count->mutex);
    return m_count->left.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return m_count->running == 0; });
}

} // namespace tovix
