// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/picturedecoder.h"
#include "scan/run/decodestage.h"
#include "scan/run/sampletable.h"
#include "scan/run/unitlayout.h"
#include "scan/run/verdictsetup.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tovix {

// What the verdict pool's parts share: the run's files and how they meet,
// their samples and first decodes, which files left play, and the one lock
// with its wake-ups. The pool owns it; its schedule works on it.
struct PoolShared
{
    PoolShared(const PictureDecoder &theDecoder, VerdictSetup theSetup)
        : decoder(theDecoder), setup(std::move(theSetup)), count(int(setup.names.size())),
          table(setup.settings, setup.side), units(setup.lengths, setup.equalLengthsOnly),
          decodes(decoder, setup), out(new std::atomic<bool>[size_t(count)]()),
          rowGone(size_t(count), 0)
    {
    }

    // A failed file has no samples; one out of play meets nothing more.
    bool meetsNothing(int k) const
    {
        return decodes.failure(k) != DecodeFailure::None ||
               out[size_t(k)].load(std::memory_order_relaxed);
    }
    // The lock held: waiting workers look for work again.
    void wakeWorkers()
    {
        if (workersWaiting > 0)
            work.notify_all();
    }
    // The walk looks again (notified outside the lock).
    void wakeWalk() { walkWake.notify_all(); }

    const PictureDecoder decoder;
    const VerdictSetup setup;
    const int count;
    SampleTable table;
    UnitLayout units;
    DecodeStage decodes;
    // File i left play: read by workers without the lock.
    std::unique_ptr<std::atomic<bool>[]> out;
    // Rows the walk passes without their verdicts; under the lock.
    std::vector<char> rowGone;
    // The pool's own descriptors of the run's folder and holding folder.
    int folderFd = -1;
    int holdingFd = -1;
    int workers = 0;
    int workersWaiting = 0;

    mutable std::mutex mutex;
    std::condition_variable work; // workers wait here
    std::condition_variable done; // waitForWorkers and a row's skip wait here
    // The walk waits on its own lock, which no worker holds.
    std::mutex walkMutex;
    std::condition_variable walkWake;
};

} // namespace tovix
