// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/stretch.h"

#include <QString>
#include <QtGlobal>

namespace tovix {

// How a run spends its effort. Neither changes what the user sees.
struct ScanPolicy
{
    // The fast walk: decode each file once per run into its samples and work
    // out the verdicts ahead, in bulk; false runs the plain walk, which decodes
    // the file again at every draw and judges pair by pair.
    bool fastWalk = true;
    // Worker threads decoding and judging ahead of the run: -1 one per core,
    // 0 none (the run's own thread does that work when it needs it).
    int decodeThreads = -1;
    // The same decisions, with every move only planned: nothing on disk
    // changes, Tovix_Temp is not even created. Files leave play in memory.
    bool dryRun = false;
    // How a picture is stretched onto its canvas: the engine's own (nearest)
    // unless the accuracy benchmark compares another.
    StretchFunction stretch = nullptr;
    // Inner files judged per block of verdicts; 0 chooses by the sample
    // count. Tests set it small so that a few files make many blocks.
    int verdictBlock = 0;
    // Bytes the run's samples may take (see MemoryBudget); 0 derives it from
    // the machine and the process's limits. Beyond it the run takes more
    // passes over the files, with the same verdicts. Tests and benchmarks set
    // it small to force passes, or beyond the address space to force a
    // failed allocation.
    qint64 memoryBudget = 0;
    // The folder that keeps what each file's decode gave between runs (see
    // DecodeStore); empty keeps nothing. The window and the command line set
    // DecodeStore::defaultFolder(); tests a folder of their own.
    QString decodeCache{};
    // Threads besides decodeThreads that only decode the files, and end once
    // every file's decode is under way (none start when the run takes passes).
    // The window gives its own thread's core to one while the run's thread
    // mostly waits for the decodes; the walk that follows keeps that core.
    int decodeOnlyThreads = 0;

    static ScanPolicy literal() { return {false, 0, false, nullptr, 0, 0, {}}; }
};

// What a run did, for benchmarks.
struct ScanStats
{
    qint64 pairsJudged = 0;
    qint64 draws = 0;
    // How the fast walk's files were known: from the store of earlier decodes
    // without reading them, from it once their bytes were read and matched,
    // or by decoding them (each pass's decode counted).
    qint64 fromStore = 0;
    qint64 knownByBytes = 0;
    qint64 decoded = 0;
    // Where the fast walk's time went, from the engine's timer (-1 for a step
    // not taken): the listing done, the verdict pool started, the store read
    // (how long it took), every file decoded, the walk done.
    qint64 listedNs = -1;
    qint64 poolStartedNs = -1;
    qint64 storeReadNs = -1;
    qint64 allDecodedNs = -1;
    qint64 walkDoneNs = -1;
};

// The counts a run keeps: the engine owns them, the run steps change them.
struct RunCounts
{
    qint64 moved = 0;
    qint64 errors = 0;
    ScanStats stats;
};

} // namespace tovix
