// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// Threads the engine starts beside a run (the verdict pool's workers, and
// the letting go of a big run's memory), counted so that the program's exit
// can wait for them: a thread still at work would otherwise meet the
// program's objects being torn down.
namespace EngineThreads {

// Runs the job on a detached thread. Whatever the job holds is let go of
// before the thread counts as gone. Throws std::system_error when no thread
// can be started (the job is then let go of unrun).
void start(std::function<void()> job);

// Blocks until every such thread has gone, up to the given time; true when they have.
bool waitForAll(int ms);

} // namespace EngineThreads
