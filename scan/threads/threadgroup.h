// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

namespace tovix {

// Every thread the program starts beside its own is started by a group, and
// counted in it and in everyThread(). Who waits for what:
//
// - An owner waits (wait()) for the threads of its group before it lets go
//   of anything they use that they do not hold themselves: the flush thread
//   for its file, the thumbnail loader for itself, an engine for the file
//   system seam a test lends it.
// - A thread that may outlive its starter (a stopped run's worker still
//   reading a slow file, a big run's memory let go of) holds what it uses by
//   shared_ptr, and is started in everyThread(); nobody waits for it but
//   the program, whose exit waits, bounded, for every thread still running
//   (everyThread().waitFor() in main(); tests that start engines do the same
//   before they end), so that none meets the program's objects being torn
//   down.
//
// A group is a handle: copies count the same threads. It is not destroyed
// with its last handle while one of its threads still runs.
class ThreadGroup
{
public:
    ThreadGroup();

    // The group of every thread, whichever group started it.
    static ThreadGroup &everyThread();

    // Runs the job on a thread of its own. Whatever the job holds is let go
    // of before the thread counts as ended. Throws std::system_error when no
    // thread can be started (the job is then let go of unrun).
    void start(std::function<void()> job) const;
    // Blocks until every thread started here so far has ended.
    void wait() const;
    // The same, up to the given time; true when they have.
    bool waitFor(int ms) const;

private:
    struct Count;
    explicit ThreadGroup(std::shared_ptr<Count> count);

    std::shared_ptr<Count> m_count;
};

} // namespace tovix
