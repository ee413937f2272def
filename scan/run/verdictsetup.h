// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/stretch.h"
#include "scan/likeness/likeness.h"
#include "scan/threads/threadgroup.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace tovix {

class DecodeStore;
class FileSystem;

// What the verdict pool is given for a run.
struct VerdictSetup
{
    // The run's open folder and holding folder (-1 for none): the pool
    // reads through descriptors of its own for the same two folders.
    FileSystem *fs = nullptr;
    int folderFd = -1;
    int holdingFd = -1;
    std::vector<QByteArray> names;
    std::vector<qint64> lengths;
    EffectiveSettings settings;
    // Exact-match mode: only files of equal length meet.
    bool equalLengthsOnly = false;
    int side = 0;
    StretchFunction stretch = nullptr;
    int unitSize = 0; // inner files per unit; 0 chooses by the sample count
    // Bytes the samples may take; 0 for no bound. Three quarters go to
    // samples, a quarter to the lists of files judged the same.
    qint64 memoryBudget = 0;
    // What earlier runs' decodes gave (see DecodeStore); none for null.
    // Not used with passes.
    std::shared_ptr<DecodeStore> store;
    // Where the workers are started: a caller whose seam dies before the
    // program waits for them there.
    ThreadGroup threads = ThreadGroup::everyThread();
};

} // namespace tovix
