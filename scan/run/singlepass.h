// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/unitring.h"
#include "scan/run/verdictschedule.h"

namespace tovix {

struct PoolShared;

// Every file's samples held at once, decoded once by the decode stage: the
// verdicts of each row worked out in units of inner files as the watermark
// passes them, into a ring ahead of the walk. Where every file meets every
// later one, a row is one unit and rows are judged a tile at a time, each
// against a block of inner files in turn: a block's head chunks fit a core's
// L1, so that the rows after the first read them from there rather than from
// the shared cache or memory. In exact-match mode a row meets only the later
// files of its length: the store holds each length's files side by side, and
// a group's rows are judged together, as a tile, so that its files' samples
// come from the shared cache or memory once for them all.
class SinglePass final : public VerdictSchedule
{
public:
    static constexpr int kTileRows = 16;
    static int tileBlockFiles(int samples, int stride, qint64 needed);

    explicit SinglePass(PoolShared &shared);

    void start() override;
    bool decodesAhead() const override { return true; }
    bool claim(Task &task) override;
    void run(const Task &task) override;

    bool outerReady(int j) override;
    bool copySamples(int i, float *out) override;
    void walkReached(int) override {}
    bool takeUnit(int j, int unit, std::vector<int> &same) override;
    void closeRow(int j) override;
    bool rowSettled(int j) override;
    void skipRow(int j) override;
    void rowLeft(int) override {}

    void forEachDecode(const DecodeVisitor &each) override;
    int passes() const override { return 1; }
    bool takesPasses() const override { return false; }

private:
    void extendTile(Task &task);
    void extendGroup(Task &task);
    void runGroup(const Task &task);
    bool claimable(int j, qint64 index) const;

    PoolShared &m_shared;
    UnitRing m_ring;
    bool m_tiled = false;   // rows are judged in tiles (extendTile)
    bool m_grouped = false; // a length's rows are judged together (extendGroup)
    // Rows a group's task took before the claim came to them.
    std::vector<char> m_claimedAhead;
    std::vector<int> m_files; // every file of the store, in its order
    int m_claimRow = 0;
    int m_claimUnit = 0;
};

} // namespace tovix
