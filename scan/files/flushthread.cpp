// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/flushthread.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace tovix {

void FlushThread::start(int fd, int dirFd)
{
    stop();
    m_fd = fd;
    m_dirFd = dirFd;
    m_error.store(0, std::memory_order_release);
    m_requests = m_flushed = 0;
    m_stopping = false;
    m_inline = m_mode == Mode::Inline;
    if (!m_inline) {
        try {
            m_thread.start([this] { work(); });
            m_running = true;
        } catch (const std::system_error &) {
            // No thread to be had when memory is short: each flush on the caller's.
            m_inline = true;
        }
    }
}

void FlushThread::request()
{
    if (m_fd < 0)
        return;
    if (m_inline) {
        flushOnce();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests;
    }
    m_asked.notify_one();
}

int FlushThread::finish(const std::function<void()> &keepAlive)
{
    if (m_running) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::uint64_t asked = m_requests;
        const auto done = [&] { return m_flushed >= asked; };
        while (!m_done.wait_for(lock, std::chrono::milliseconds(kKeepAliveMs), done)) {
            if (keepAlive) {
                lock.unlock();
                keepAlive();
                lock.lock();
            }
        }
    }
    return error();
}

void FlushThread::stop()
{
    if (m_running) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_asked.notify_one();
        m_thread.wait(); // after the flushes asked for: the thread makes them first
        m_running = false;
    }
    m_fd = m_dirFd = -1;
}

void FlushThread::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_asked.wait(lock, [&] { return m_requests > m_flushed || m_stopping; });
        if (m_requests == m_flushed)
            return; // stopping, with nothing left to flush
        // One fsync covers every line written before it starts, so all the
        // requests made so far are served by it.
        const std::uint64_t covered = m_requests;
        lock.unlock();
        flushOnce();
        lock.lock();
        m_flushed = covered;
        m_done.notify_all();
    }
}

void FlushThread::flushOnce()
{
    if (error())
        return;
    if (m_fs.fsync(m_fd) != 0) {
        m_error.store(errno ? errno : EIO, std::memory_order_release);
        return;
    }
    if (m_dirFd >= 0) {
        m_fs.fsync(m_dirFd);
        m_dirFd = -1;
    }
}

} // namespace tovix
