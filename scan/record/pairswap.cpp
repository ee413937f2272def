#include "scan/record/pairswap.h"

#include "scan/files/folderlock.h"
#include "scan/record/movejournal.h"

#include <fcntl.h>

#include <cerrno>

namespace PairSwap {

Report swap(const QByteArray &folder, qint64 run, qint64 seq, const QByteArray &keptName,
            FileSystem &fs)
{
    Report report;
    // The file to keep in its place must be there before anything moves.
    const int folderFd =
        fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        report.openError = errno;
        return report;
    }
    struct stat st;
    if (!JournalFormat::isSingleName(keptName) ||
        fs.statAt(folderFd, keptName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        fs.close(folderFd);
        report.openError = ENOENT;
        return report;
    }
    JournalFormat::Move moved;
    CompareSettings settings;
    {
        Restorer restorer(fs);
        report.openError = restorer.open(folder);
        if (report.openError) {
            fs.close(folderFd);
            return report;
        }
        const JournalFormat::Run *journaled = restorer.journal().findRun(run);
        const JournalFormat::Move *found = restorer.journal().findMove(run, seq);
        if (!found) {
            fs.close(folderFd);
            report.openError = ENOENT;
            return report;
        }
        moved = *found;
        settings = journaled->settings;
        report.putBack = restorer.restoreOne(run, moved);
        report.journalError = restorer.journalError();
        if (!report.putBack.restored) {
            fs.close(folderFd);
            return report;
        }
    } // the Restorer's lock goes; the move takes its own

    FolderLock lock;
    FileMover mover(fs);
    report.openError = lock.acquire(fs, folderFd);
    if (report.openError == EWOULDBLOCK || (report.openError = mover.openFolders(".", folderFd))) {
        fs.close(folderFd);
        return report;
    }
    FileIdentity keptIdentity;
    FileIdentity backIdentity;
    if (fs.statAt(folderFd, keptName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        keptIdentity = FileIdentity::of(st);
    if (fs.statAt(folderFd, moved.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        backIdentity = FileIdentity::of(st);

    MoveJournal journal(fs);
    RunStart start;
    start.folder = folder;
    start.folderFd = folderFd;
    start.holdingFd = mover.holdingFd();
    start.settings = settings;
    start.fileCount = 2;
    journal.runStarted(start);
    MovePlan plan;
    plan.name = keptName;
    plan.identity = keptIdentity;
    plan.keptName = moved.name;
    plan.keptIdentity = backIdentity;
    plan.length = keptIdentity.size;
    plan.keptLength = backIdentity.size;
    plan.agreedPoints = moved.agreedPoints;
    plan.samplePoints = moved.samplePoints;
    journal.moveStarting(plan);
    report.attempted = true;
    report.move = mover.move(keptName);
    MoveOutcome outcome;
    outcome.moved = report.move.moved;
    outcome.finalName = report.move.finalName;
    outcome.systemError = report.move.systemError;
    outcome.stage = report.move.stage;
    journal.moveFinished(plan, outcome);
    journal.runFinished(2, outcome.moved ? 1 : 0, outcome.moved ? 0 : 1, false);
    journal.waitUntilRecorded({});
    report.journalRun = journal.runId();
    if (!report.journalError)
        report.journalError = journal.error();
    fs.close(folderFd);
    return report;
}

} // namespace PairSwap
