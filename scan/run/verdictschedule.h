// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/coloursignature.h"
#include "scan/files/fileidentity.h"

#include <QtGlobal>

#include <functional>
#include <vector>

namespace tovix {

// How the verdict pool works out the verdicts, and how the walk takes them:
// every file's samples held at once (SinglePass), or passes over windows of
// them when they do not fit the budget (VerdictPasses). The walk sees the
// same units and lists either way.
//
// claim and closeRow, rowLeft and start run with the pool's lock held; the
// rest take it themselves.
class VerdictSchedule
{
public:
    // A piece of the schedule's work, claimed under the lock and run without it.
    struct Task
    {
        int kind = 0; // the schedule's own
        int position = 0;
        int rows = 1;
        int unit = 0;
        qint64 unitIndex = 0;
        int slot = 0;
        int rowEnd = 0;
        qint64 block = 0;
    };

    virtual ~VerdictSchedule() = default;

    // The workers are about to start (PoolShared::workers is their number).
    virtual void start() = 0;
    // Every file is decoded once, ahead, by the decode stage; else the
    // schedule decodes what it needs itself.
    virtual bool decodesAhead() const = 0;
    virtual bool claim(Task &task) = 0;
    virtual void run(const Task &task) = 0;

    // The walk's, on the run's thread.
    virtual bool outerReady(int j) = 0;
    virtual bool copySamples(int i, float *out) = 0;
    virtual void walkReached(int j) = 0;
    virtual bool takeUnit(int j, int unit, std::vector<int> &same) = 0;
    virtual void closeRow(int j) = 0;
    virtual bool rowSettled(int j) = 0;
    virtual void skipRow(int j) = 0;
    // Row j's outer file left play before its row.
    virtual void rowLeft(int j) = 0;

    // A decoded position's identity, bytes' hash, failure, samples and colour.
    using DecodeVisitor = std::function<void(const FileIdentity &, quint64, int, const float *,
                                             const ColourSignature &)>;
    virtual void forEachDecode(const DecodeVisitor &each) = 0;
    virtual int passes() const = 0;
    virtual bool takesPasses() const = 0;
};

} // namespace tovix
