// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/runsteps.h"

#include "scan/files/filemover.h"
#include "scan/files/filesystem.h"
#include "scan/record/journaledmove.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"
#include "scan/run/scanhost.h"
#include "scan/run/scanrun.h"

#include <sys/stat.h>

namespace tovix {

namespace {

// A file that keeps changing while it is judged is left where it is.
constexpr int kMaxRedraws = 3;

} // namespace

// Symbolic links are not followed, and a failed stat or anything but a regular file gives an empty
// identity, so callers need no separate error path.
FileIdentity RunSteps::identityAt(int dirFd, const QByteArray &name) const
{
    struct stat st;
    if (m_parts.fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return {};
    return FileIdentity::of(st);
}

bool RunSteps::comparePics() const
{
    return m_parts.engine.ComparePics();
}

std::shared_ptr<const CanvasPicture> RunSteps::decodeAt(int dirFd, const QByteArray &name,
                                                        int step) const
{
    return produceCanvasPicture(m_parts.decoder, dirFd, name, PicSlots::kCanvasSide, step,
                                m_parts.policy.stretch);
}

void RunSteps::showLoadFailure(ScanHost &host, RunCounts &counts,
                               const ScanNews::LoadFailure &failure)
{
    host.showLoadFailure(failure);
    ++counts.errors;
}

void RunSteps::showHolder(ScanHost &host, PicSlots &picSlots, int slot)
{
    picSlots.copyHolderOntoCanvas(slot);
    host.showCanvas(slot, picSlots.canvas(slot));
}

// Only shows, counts and announces the failure; taking the file out of play is left to the caller.
void RunSteps::reportFailure(RunWalk &walk, int slot, size_t i, int failure)
{
    // Shown as the plain walk shows it: the caption names the file, the
    // canvas keeps the slot's earlier picture.
    walk.beforeBox();
    const RunFile &file = run().file(i);
    showLoadFailure(m_parts.host, m_parts.counts, {file.path, file.listed, failure});
    showHolder(m_parts.host, m_parts.picSlots, PicSlots::slotIndex(slot));
    tellObservers([&](ScanObserver &o) { o.loadFailed(file.listed, failure); });
}

// Succeeds only on a round that finds both files as they were drawn. If the inner file changed
// once, round 0 redraws and judges it again, and round 1 can confirm. Changes in all three rounds
// give false, and nothing moves.
bool RunSteps::confirmUnchanged(RunWalk &walk, size_t j, size_t k)
{
    for (int round = 0; round < kMaxRedraws; ++round) {
        // An outer file out of play is no longer looked up under its listed name; the picture
        // already drawn stands for it.
        const Freshness outer = run().inPlay(j) ? walk.redrawIfChanged(1, j) : Freshness::Unchanged;
        if (outer == Freshness::Failed)
            return false;
        const Freshness inner = walk.redrawIfChanged(2, k);
        if (inner == Freshness::Failed)
            return false;
        if (outer == Freshness::Unchanged && inner == Freshness::Unchanged)
            return true;
        // The new pictures may no longer agree, and then the earlier verdict must not lead to a
        // move.
        if (!walk.judgeAgain(j, k))
            return false;
    }
    return false;
}

// Confirms the pair, picks which file moves and carries the move out. The identities and hashes
// are read after the confirmation, since a redraw may have replaced what the walk held before.
void RunSteps::moveIfUnchanged(RunWalk &walk, size_t j, size_t k)
{
    if (!confirmUnchanged(walk, j, k))
        return;
    // Both were found unchanged just now: their identities are those of the disk.
    const FileIdentity identityJ = walk.confirmedIdentity(1, j);
    const FileIdentity identityK = walk.confirmedIdentity(2, k);
    const quint64 hashJ = walk.confirmedBytesHash(1, j);
    const quint64 hashK = walk.confirmedBytesHash(2, k);
    const size_t x = whichMoves(j, k, run().inPlay(j), identityJ.size, identityK.size);
    const size_t kept = x == j ? k : j;
    // Agreement and signals are worked out here, before the move starts. The paired choices keep
    // each identity and hash with its file: when x is k, K's go first as the moving file's and J's
    // follow as the kept one's.
    carryOutMove(walk, x, kept, walk.agreementOf(j, k), walk.pairSignalsOf(j, k),
                 x == j ? identityJ : identityK, x == j ? identityK : identityJ,
                 x == j ? hashJ : hashK, x == j ? hashK : hashJ);
    // Done whether or not the move succeeded, so a file that could not be moved is not tried again
    // with every later match.
    walk.takeOut(x);
}

void RunSteps::carryOutMove(RunWalk &walk, size_t x, size_t kept, const Agreement &agreement,
                            const PairSignals &pairSignals, const FileIdentity &identity,
                            const FileIdentity &keptIdentity, quint64 bytesHash,
                            quint64 keptBytesHash)
{
    ScanRun &run = m_parts.run;
    const bool dryRun = m_parts.policy.dryRun;
    const RunFile &moving = run.file(x);
    const RunFile &staying = run.file(kept);
    MovePlan plan;
    plan.name = moving.listed;
    plan.identity = identity;
    // The kept file may itself have left play earlier in the row. Its name and length then come
    // from the record of its own move, while its identity stays empty and its hash 0.
    plan.keptInHolding = !run.inPlay(kept);
    plan.keptName = plan.keptInHolding ? staying.holdingName : staying.listed;
    plan.keptIdentity = plan.keptInHolding ? FileIdentity() : keptIdentity;
    plan.length = identity.size;
    plan.keptLength = plan.keptInHolding ? staying.movedLength : keptIdentity.size;
    plan.agreedPoints = agreement.agreed;
    plan.samplePoints = agreement.samples;
    plan.pairSignals = pairSignals;
    plan.bytesHash = bytesHash;
    plan.keptBytesHash = plan.keptInHolding ? 0 : keptBytesHash;
    const MoveOutcome result =
        JournaledMove::carryOut(run.mover(), plan, m_parts.observers, dryRun);
    if (result.moved) {
        // The final name is recorded because a later pair may keep this file, and its plan then
        // names it by that.
        run.recordMove(x, result.finalName, identity.size);
        ++m_parts.counts.moved;
    } else {
        // Gives the walk its chance to get ready before the box appears.
        walk.beforeBox();
        m_parts.host.showMoveFailure(
            {moving.path, moving.listed, result.stage, result.systemError});
        ++m_parts.counts.errors;
    }
}

void RunSteps::rowPassed(size_t j, size_t count) const
{
    // Every pair whose outer file is at row j or before.
    const qint64 n = qint64(count);
    const qint64 rows = qint64(j) + 1;
    // The guard keeps the total at 0 for an empty list.
    const qint64 allPairs = n * (n > 0 ? n - 1 : 0) / 2;
    // Row r has n - 1 - r pairs, summed here over the rows passed. With four files and j = 1, rows
    // is 2 and the result 2 * 3 - 1 = 5 of 6; the last row gives all 6.
    const qint64 pairsPassed = rows * (n - 1) - rows * (rows - 1) / 2;
    tellObservers([&](ScanObserver &o) { o.progress(pairsPassed, allPairs); });
}

} // namespace tovix
