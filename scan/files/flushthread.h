// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/threads/threadgroup.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tovix {

// Flushes an open file or folder to the disk on a thread of its own: the
// journal, and a holding folder just made. An fsync takes tens of
// milliseconds on a busy disk; on the run's thread that would stall the
// window. The run's thread only asks (request() returns at once) and waits
// for the flushes asked for only where it must (finish()), handing the
// window its events meanwhile when it can.
//
// Inline flushes on the asking thread instead, as it is asked: for tests that
// count the file calls of one thread in their order.
class FlushThread
{
public:
    enum class Mode { Background, Inline };

    FlushThread(FileSystem &fs, Mode mode) : m_fs(fs), m_mode(mode) {}
    ~FlushThread() { stop(); }
    FlushThread(const FlushThread &) = delete;
    FlushThread &operator=(const FlushThread &) = delete;

    // Takes up the open file `fd`; `dirFd`, when not -1, is its folder, flushed
    // once after the file's first flush (a new file's name must reach the disk
    // too). Both stay the caller's to close, after stop().
    void start(int fd, int dirFd);
    // A flush of everything written to the file so far.
    void request();
    // The first flush's errno that failed, 0 while all went well. Once one
    // fails no more are made: the caller stops writing.
    int error() const { return m_error.load(std::memory_order_acquire); }
    // Waits until every flush asked for has been made, calling keepAlive, when
    // given, every kKeepAliveMs meanwhile; error().
    int finish(const std::function<void()> &keepAlive = {});
    // finish(), then ends the thread.
    void stop();

    static constexpr int kKeepAliveMs = 5;

private:
    void work();
    // One fsync of the file, and of its folder after the first.
    void flushOnce();

    FileSystem &m_fs;
    const Mode m_mode;
    bool m_inline = false;
    int m_fd = -1;
    int m_dirFd = -1;
    std::atomic<int> m_error{0};

    // The flushing thread, waited for by stop(); m_running while it is on.
    ThreadGroup m_thread;
    bool m_running = false;
    std::mutex m_mutex;
    std::condition_variable m_asked; // the thread waits here
    std::condition_variable m_done;  // finish() waits here
    std::uint64_t m_requests = 0;    // flushes asked for so far
    std::uint64_t m_flushed = 0;     // requests covered by a finished flush
    bool m_stopping = false;
};

} // namespace tovix
