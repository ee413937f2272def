// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/pairswap.h"

#include "scan/files/filebyteshash.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlock.h"
#include "scan/files/ownedfd.h"
#include "scan/record/journaledmove.h"
#include "scan/record/movejournal.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace PairSwap {

namespace {

// The file to keep in the folder, as its check found it.
struct Kept
{
    OpenOutcome error;    // gone when it is not a regular file there, or the read's errno
    bool changed = false; // not the file the run recorded
    struct stat st = {};  // as its bytes were read
    quint64 bytesHash = 0;
};

// The file to keep against what the run recorded of it: device, inode,
// length and time, and its bytes' hash; a journal from before those has its
// length only. Its bytes are read either way, for the swap's own record.
Kept checkKept(FileSystem &fs, int folderFd, const QByteArray &name,
               const JournalFormat::Move &move)
{
    Kept kept;
    struct stat st;
    if (!JournalFormat::isSingleName(name) ||
        fs.statAt(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        kept.error = OpenOutcome::gone();
        return kept;
    }
    const FileIdentity found = JournalFormat::recordedIdentity(st);
    kept.changed = move.keptIdentity.isValid() ? found != move.keptIdentity
                                               : move.keptSize >= 0 && found.size != move.keptSize;
    if (kept.changed)
        return kept;
    const FileBytesHash::Read read = FileBytesHash::ofFile(fs, folderFd, name);
    if (!read.ok && read.systemError) {
        kept.error = OpenOutcome::failed(read.systemError);
        return kept;
    }
    kept.changed = !read.ok || JournalFormat::recordedIdentity(read.st) != found ||
                   (move.keptBytesHash && read.hash != move.keptBytesHash);
    kept.st = read.st;
    kept.bytesHash = read.hash;
    return kept;
}

// Still the file checked: the same file, length and time, and, when its
// inode changed since (as a put-back by rename changes it for a second name
// of one file), still the same bytes.
bool stillAsChecked(FileSystem &fs, int folderFd, const QByteArray &name, const Kept &kept)
{
    struct stat st;
    if (fs.statAt(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        JournalFormat::recordedIdentity(st) != JournalFormat::recordedIdentity(kept.st))
        return false;
    if (FileIdentity::of(st) == FileIdentity::of(kept.st))
        return true;
    const FileBytesHash::Read read = FileBytesHash::ofFile(fs, folderFd, name);
    return read.ok && read.hash == kept.bytesHash &&
           JournalFormat::recordedIdentity(read.st) == JournalFormat::recordedIdentity(kept.st);
}

} // namespace

Report swap(const QByteArray &folder, qint64 run, qint64 seq, const QByteArray &keptName,
            FileSystem &fs)
{
    Report report;
    OwnedFd folderFd(fs,
                     fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.isOpen()) {
        report.opened = OpenOutcome::failed(errno);
        return report;
    }
    JournalFormat::Move moved;
    CompareSettings settings;
    Kept kept;
    {
        Restorer restorer(fs);
        report.opened = restorer.open(folder);
        if (!report.opened.ready())
            return report;
        const JournalFormat::Run *journaled = restorer.journal().findRun(run);
        const JournalFormat::Move *found = restorer.journal().findMove(run, seq);
        if (!found) {
            report.opened = OpenOutcome::gone();
            return report;
        }
        moved = *found;
        settings = journaled->settings;
        // The file to keep in its place must be there, and be the one the
        // run judged the same, before anything moves.
        kept = checkKept(fs, folderFd.get(), keptName, moved);
        report.keptChanged = kept.changed;
        if (!kept.error.ready() || kept.changed) {
            report.opened = kept.error;
            return report;
        }
        report.putBack = restorer.restoreOne(run, moved);
        report.journalError = restorer.journalError();
        if (!report.putBack.restored)
            return report;
    } // the Restorer's lock goes; the move takes its own

    FolderLock lock;
    FileMover mover(fs);
    report.opened = lock.acquire(fs, folderFd.get());
    if (report.opened.kind() == OpenOutcome::Busy ||
        !(report.opened = OpenOutcome::failed(mover.openFolders(".", folderFd.get()))).ready())
        return report;
    // Between the two locks another program may have saved over it.
    if (!stillAsChecked(fs, folderFd.get(), keptName, kept)) {
        report.keptChanged = true;
        return report;
    }
    struct stat st;
    FileIdentity backIdentity;
    if (fs.statAt(folderFd.get(), moved.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        backIdentity = FileIdentity::of(st);

    MoveJournal journal(fs);
    RunStart start;
    start.folder = folder;
    start.folderFd = folderFd.get();
    start.holdingFd = mover.holdingFd();
    start.settings = settings;
    start.fileCount = 2;
    journal.runStarted(start);
    MovePlan plan;
    plan.name = keptName;
    plan.identity = FileIdentity::of(kept.st);
    plan.bytesHash = kept.bytesHash;
    plan.keptName = moved.name;
    plan.keptIdentity = backIdentity;
    plan.keptBytesHash = moved.bytesHash; // its bytes, checked by the put-back
    plan.length = plan.identity.size;
    plan.keptLength = backIdentity.size;
    plan.agreedPoints = moved.agreedPoints;
    plan.samplePoints = moved.samplePoints;
    plan.pairSignals = moved.pairSignals; // the same pair, the other way round
    report.attempted = true;
    report.move = JournaledMove::carryOut(mover, plan, {&journal});
    journal.runFinished(2, report.move.moved ? 1 : 0, report.move.moved ? 0 : 1, false);
    journal.waitUntilRecorded({});
    report.journalRun = journal.runId();
    if (!report.journalError)
        report.journalError = journal.error();
    return report;
}

} // namespace PairSwap

} // namespace tovix
