#include "cli/reviewcommand.h"

#include "cli/clioutput.h"
#include "cli/reviewpage.h"
#include "scan/files/diskname.h"
#include "scan/record/journalfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

using CliOutput::name;
using CliOutput::write;
using JournalFormat::Move;

// A time field as the journal writes it; anything else, escaped as names are,
// so that no byte from the file reaches the terminal as it is.
QByteArray timeText(const QByteArray &field)
{
    return JournalFormat::isJournalTime(field) ? field : name(field);
}

// Whether a move cut short by the end of its run left the file in place.
bool stillInFolder(const QByteArray &folder, const Move &move)
{
    struct stat st;
    const QByteArray path = folder + '/' + move.name;
    return ::lstat(path.constData(), &st) == 0 &&
           JournalFormat::recordedIdentity(st) == move.identity;
}

QByteArray moveLine(const QByteArray &folder, const Move &move)
{
    QByteArray line = "  " + name(move.name);
    switch (move.state) {
    case Move::State::Moved:
        line += " -> " + DiskName::inHolding(name(move.heldName));
        break;
    case Move::State::NotMoved:
        line += " (not moved: " + CliOutput::errnoText(move.systemError) + ")";
        break;
    case Move::State::Unfinished:
        line += stillInFolder(folder, move)
                    ? " (the run ended during this move; the file is still in the folder)"
                    : " (the run ended during this move; tovix restore finds where it is)";
        break;
    }
    line += ", same picture as " +
            (move.keptInHolding ? DiskName::inHolding(name(move.keptName)) : name(move.keptName));
    line += " (" + QByteArray::number(move.identity.size) + " bytes";
    if (move.keptSize >= 0)
        line += " beside " + QByteArray::number(move.keptSize);
    line += ")";
    if (move.restored)
        line += ", restored " + timeText(move.restoredAt);
    return line + "\n";
}

} // namespace

int runReview(const CommandLine::Arguments &arguments)
{
    using namespace CommandLine;
    if (!CliOutput::folderFound("review", arguments.folder))
        return kUsage;
    FileSystem &fs = FileSystem::real();
    JournalFormat::Content journal;
    const QByteArray holding = arguments.folder + "/" + DiskName::kHoldingFolder;
    const int holdingFd =
        fs.openAt(AT_FDCWD, holding.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = holdingFd < 0 ? errno : JournalFile::read(fs, holdingFd, journal);
    if (holdingFd >= 0)
        fs.close(holdingFd);
    if (err && err != ENOENT) {
        write(stderr, "tovix review: the journal in " + name(holding) +
                          " cannot be read: " + CliOutput::errnoText(err) + "\n");
        return kFailures;
    }

    if (journal.runs.isEmpty())
        write(stdout, "No runs on record in " + name(holding) + "\n");
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        QByteArray head = "run " + QByteArray::number(run.id) + "  " + timeText(run.time) + "  ";
        head += run.settings.exactMatch()
                    ? QByteArray("exact match only")
                    : "tolerance " + QByteArray::number(run.settings.tolerance) + ", threshold " +
                          QByteArray::number(run.settings.threshold) + ", step " +
                          QByteArray::number(run.settings.step);
        head += "  " + QByteArray::number(run.files) + " picture files";
        if (run.ended)
            head += ", " + QByteArray::number(run.moved) + " moved, " +
                    QByteArray::number(run.errors) + " errors" + (run.stopped ? ", stopped" : "");
        else
            head += ", ended before its summary";
        if (run.damagedLines > 0)
            head += ", " + QByteArray::number(run.damagedLines) + " damaged lines skipped";
        write(stdout, head + "\n");
        for (qsizetype m = run.moves.size() - 1; m >= 0; --m)
            write(stdout, moveLine(arguments.folder, run.moves.at(m)));
        for (const JournalFormat::Failure &failure : run.failures)
            write(stdout, "  failed: " + name(failure.name) + " (Error №" +
                              QByteArray::number(failure.number) + ")\n");
    }
    if (journal.skippedLines > 0)
        write(stderr, "tovix review: " + QByteArray::number(journal.skippedLines) +
                          " damaged lines of the journal were skipped\n");
    if (journal.droppedLines > 0)
        write(stderr, "tovix review: " + QByteArray::number(journal.droppedLines) +
                          " lines past the first " + QByteArray::number(JournalFormat::kMaxRuns) +
                          " runs or " + QByteArray::number(JournalFormat::kMaxEvents) +
                          " moves and failures were not read\n");

    if (!arguments.htmlPage.isEmpty()) {
        const QByteArray folder = CliOutput::absolute(arguments.folder);
        const QByteArray why =
            ReviewPage::save(arguments.htmlPage, folder, ReviewPage::render(folder, journal));
        if (!why.isEmpty()) {
            write(stderr,
                  "tovix review: cannot write " + name(arguments.htmlPage) + ": " + why + "\n");
            return kFailures;
        }
    }
    return kDone;
}
