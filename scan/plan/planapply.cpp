// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plan/planapply.h"

#include "scan/files/filebyteshash.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlock.h"
#include "scan/files/ownedfd.h"
#include "scan/record/journaledmove.h"
#include "scan/record/movejournal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace tovix {

namespace PlanApply {

namespace {

// What one reading of a file found. Moved here means only that the file still matches the plan;
// whether it does move is settled later in apply. The identity stays at its default when the file
// had no hash to check by or the read gave a system error.
struct Checked
{
    Result result = Result::Failed;
    int systemError = 0;
    FileIdentity identity; // as it was read
};

// The file against what the plan recorded of it, its bytes read whole.
Checked check(FileSystem &fs, int folderFd, const PlanFile &file)
{
    Checked checked;
    if (file.bytesHash == 0) {
        checked.result = Result::Unchecked;
        return checked;
    }
    const FileBytesHash::Read read = FileBytesHash::ofFile(fs, folderFd, file.name);
    // A read that is not ok but carries no system error goes on to the comparison below, where it
    // comes out as Changed.
    if (!read.ok && read.systemError) {
        checked.result = read.systemError == ENOENT ? Result::Missing : Result::Unreadable;
        checked.systemError = read.systemError;
        return checked;
    }
    checked.identity = FileIdentity::of(read.st);
    checked.result =
        read.ok && samePlannedFile(checked.identity, file.identity) && read.hash == file.bytesHash
            ? Result::Moved
            : Result::Changed;
    return checked;
}

} // namespace

qint64 Report::count(Result result) const
{
    return std::count_if(outcomes.cbegin(), outcomes.cend(),
                         [&](const Outcome &o) { return o.result == result; });
}

// Each return before runStarted leaves the outcomes empty and the observers untold, so an observer
// that hears a start also hears the finish.
Report apply(const Plan &plan, bool checkOnly, const std::vector<ScanObserver *> &observers,
             FileSystem &fs)
{
    Report report;
    OwnedFd folderFd(
        fs, fs.openAt(AT_FDCWD, plan.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.isOpen()) {
        report.opened = OpenOutcome::failed(errno);
        return report;
    }
    struct stat st;
    if (fs.fstat(folderFd.get(), &st) != 0) {
        report.opened = OpenOutcome::failed(errno);
        return report;
    }
    // Compared on the open descriptor rather than the path, so the folder checked here is the one
    // all later reads go through.
    if (quint64(st.st_dev) != plan.folderDevice || quint64(st.st_ino) != plan.folderInode) {
        report.otherFolder = true;
        return report;
    }
    // One run per folder, as a scan takes it; a file system that cannot
    // lock goes on unlocked, as a run does.
    FolderLock lock;
    if (lock.acquire(fs, folderFd.get()).kind() == OpenOutcome::Busy) {
        report.opened = OpenOutcome::busy();
        return report;
    }
    FileMover mover(fs);
    report.opened = OpenOutcome::failed(checkOnly ? mover.openFoldersToPlan(".", folderFd.get())
                                                  : mover.openFolders(".", folderFd.get()));
    if (!report.opened.ready())
        return report;
    if (!checkOnly)
        mover.removeStaleParts();

    MoveJournal journal(fs);
    std::vector<ScanObserver *> told;
    // First in the list, the journal hears of each event before the caller's observers do.
    if (!checkOnly)
        told.push_back(&journal);
    told.insert(told.end(), observers.begin(), observers.end());
    RunStart start;
    start.folder = plan.folder;
    start.folderFd = folderFd.get();
    start.holdingFd = checkOnly ? -1 : mover.holdingFd();
    start.settings = plan.settings;
    start.fileCount = plan.fileCount;
    start.dryRun = checkOnly;
    for (ScanObserver *observer : told)
        observer->runStarted(start);

    std::vector<int> chosen;
    for (size_t m = 0; m < plan.moves().size(); ++m)
        if (plan.moves()[m].chosen)
            chosen.push_back(int(m));
    // The order decides which kept files are already held when their pair's turn comes. Orders 3,
    // 1, 2 at indexes 0, 1, 2 give the sequence 1, 2, 0.
    std::stable_sort(chosen.begin(), chosen.end(), [&](int a, int b) {
        return plan.moves()[size_t(a)].order < plan.moves()[size_t(b)].order;
    });
    // Where each file the apply moved now is in Tovix_Temp.
    std::vector<QByteArray> heldAs(plan.files().size());
    qint64 moved = 0;
    for (const int m : chosen) {
        const PlanMove &move = plan.moves()[size_t(m)];
        const PlanFile &file = plan.files()[size_t(move.moved)];
        const PlanFile &kept = plan.files()[size_t(move.kept)];
        Outcome outcome;
        outcome.move = m;
        // Empty unless an earlier move of this apply succeeded for the kept file. If B moves
        // beside A and then C beside B, C's turn finds B's held name here and B is not read again.
        const QByteArray &keptHeld = heldAs[size_t(move.kept)];
        outcome.keptInHolding = !keptHeld.isEmpty();
        outcome.keptName = outcome.keptInHolding ? keptHeld : kept.name;
        const Checked moving = check(fs, folderFd.get(), file);
        Checked keptNow;
        if (moving.result == Result::Moved && !outcome.keptInHolding) {
            keptNow = check(fs, folderFd.get(), kept);
            // Changed and Missing speak of the file to move, so for the kept file both become
            // KeptChanged. Unchecked and Unreadable serve either file and pass through.
            if (keptNow.result == Result::Changed || keptNow.result == Result::Missing)
                keptNow.result = Result::KeptChanged;
        }
        // The kept file's result counts only when it was read; otherwise keptNow still holds its
        // default Failed, which must not be reported.
        outcome.result = moving.result == Result::Moved && !outcome.keptInHolding ? keptNow.result
                                                                                  : moving.result;
        // At most one of the two is set, as the kept file is read only after the first passed
        // without an error.
        outcome.systemError = moving.systemError ? moving.systemError : keptNow.systemError;
        if (outcome.result == Result::Moved) {
            MovePlan intent;
            intent.name = file.name;
            // The identity just read, not the plan's: the two may differ in change time, which the
            // check leaves out.
            intent.identity = moving.identity;
            intent.keptName = outcome.keptName;
            intent.keptInHolding = outcome.keptInHolding;
            intent.keptIdentity = outcome.keptInHolding ? FileIdentity() : keptNow.identity;
            intent.length = file.identity.size;
            intent.keptLength = kept.identity.size;
            intent.bytesHash = file.bytesHash;
            intent.keptBytesHash = outcome.keptInHolding ? 0 : kept.bytesHash;
            intent.agreedPoints = move.agreedPoints;
            intent.samplePoints = move.samplePoints;
            const MoveOutcome result = JournaledMove::carryOut(mover, intent, told, checkOnly);
            if (result.moved) {
                outcome.heldName = result.finalName;
                // Filled when only checking too, so later pairs take the same path as in a real
                // apply.
                heldAs[size_t(move.moved)] = result.finalName;
                ++moved;
            } else {
                outcome.result = Result::Failed;
                outcome.systemError = result.systemError;
                outcome.stage = result.stage;
            }
        }
        report.outcomes.append(outcome);
    }
    // Chosen moves that were not made, whatever the reason: 5 chosen and 3 moved leave 2. Unticked
    // moves are not counted.
    const qint64 left = qint64(report.outcomes.size()) - moved;
    for (ScanObserver *observer : told)
        observer->runFinished(plan.fileCount, moved, left, false);
    // Waiting comes before the journal's error and run id are read, so the report reflects what
    // was recorded.
    for (ScanObserver *observer : told)
        observer->waitUntilRecorded({});
    report.journalError = journal.error();
    report.journalRun = journal.runId();
    return report;
}

} // namespace PlanApply

} // namespace tovix
