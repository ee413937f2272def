// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test: a test's exit waits for the engine's threads still
// running, as the program's does (app/main.cpp), before the objects they use
// are torn down.
#include "scan/files/filesystem.h"
#include "scan/threads/threadgroup.h"

namespace tovix {

namespace {

// Longer than any thread of a test takes, also under the sanitizers.
constexpr int kThreadsLeaveMs = 60000;

struct WaitAtExit
{
    // The real file system is made first, so that it is destroyed after this
    // wait: the threads read through it.
    WaitAtExit() { FileSystem::real(); }
    ~WaitAtExit() { ThreadGroup::everyThread().waitFor(kThreadsLeaveMs); }
};

const WaitAtExit waitAtExit;

} // namespace

} // namespace tovix
