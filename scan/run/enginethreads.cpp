// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/enginethreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace EngineThreads {

namespace {

// Never destroyed: the last thread leaves it after everything else it touched.
struct Live
{
    std::mutex mutex;
    std::condition_variable left;
    int running = 0;
};
Live &live()
{
    static auto *threads = new Live;
    return *threads;
}

} // namespace

void start(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(live().mutex);
        ++live().running;
    }
    auto leave = [] {
        Live &threads = live();
        std::lock_guard<std::mutex> lock(threads.mutex);
        if (--threads.running == 0)
            threads.left.notify_all();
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

bool waitForAll(int ms)
{
    Live &threads = live();
    std::unique_lock<std::mutex> lock(threads.mutex);
    return threads.left.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return threads.running == 0; });
}

} // namespace EngineThreads
