#include "cli/reviewcommand.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"
#include "cli/moveorder.h"
#include "cli/reportjson.h"
#include "cli/reviewpage.h"
#include "cli/whereabouts.h"
#include "scan/files/diskname.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"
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

// A file's size and pixels: "75.8 KB, 640x480".
QByteArray sizes(qint64 length, const Place &place)
{
    QByteArray text = CliText::sizeText(place.lengthOr(length));
    const QByteArray pixels = CliText::pixelsText(place.pixels);
    if (!pixels.isEmpty())
        text += ", " + pixels;
    return text;
}

// Two lines of a move, each short of 100 columns unless its names are long:
// the moved file and where it is now, then the file it was judged a copy of.
QByteArray moveLines(const Whereabouts &where, const Move &move, bool verbose)
{
    const Place moved = where.moved(move);
    QByteArray line = "  " + name(move.name);
    switch (move.state) {
    case Move::State::Moved:
        if (move.restored || moved.kind == Place::Restored)
            line += "  restored" + (move.restored ? " " + timeText(move.restoredAt) : QByteArray());
        else if (moved.kind == Place::Missing)
            line += " -> " + DiskName::inHolding(name(move.heldName)) + " (no longer there)";
        else
            line += " -> " + DiskName::inHolding(name(moved.name));
        break;
    case Move::State::NotMoved:
        line += " (not moved: " + CliOutput::errnoText(move.systemError) + ")";
        break;
    case Move::State::Unfinished:
        line += moved.kind == Place::Folder
                    ? " (the run ended during this move; the file is still in the folder)"
                    : " (the run ended during this move; tovix restore finds where it is)";
        break;
    }
    line += "  " + sizes(move.identity.size, moved) + "\n";

    const Place kept = where.kept(move);
    line += "    same picture as " +
            (move.keptInHolding ? DiskName::inHolding(name(move.keptName)) : name(move.keptName));
    switch (kept.kind) {
    case Place::Folder:
        break;
    case Place::Holding:
        if (!move.keptInHolding)
            line += ", now " + DiskName::inHolding(name(kept.name));
        break;
    case Place::Restored:
        line += ", now back as " + name(kept.name);
        break;
    case Place::Missing:
        line += " (no longer there)";
        break;
    }
    line += "  " + sizes(move.keptSize, kept) + "\n";
    if (verbose && move.agreedPoints >= 0 && move.samplePoints > 0)
        line += "    " + QByteArray::number(move.agreedPoints) + " of " +
                QByteArray::number(move.samplePoints) + " sample points agreed\n";
    return line;
}

QByteArray jsonReport(const QByteArray &folder, const JournalFormat::Content &journal,
                      const QByteArray &readError, int status, bool leastAlikeFirst = false)
{
    const Whereabouts where(folder, &journal);
    JsonWriter json;
    ReportJson::begin(json, "review", folder);
    json.beginArray("runs");
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        json.beginObject();
        json.field("run", run.id);
        json.field("time", timeText(run.time));
        ReportJson::settings(json, run.settings);
        json.field("files", run.files);
        json.field("ended", run.ended);
        json.field("moved", run.moved);
        json.field("errors", run.errors);
        json.field("stopped", run.stopped);
        json.field("damagedLines", run.damagedLines);
        json.beginArray("moves");
        for (const qsizetype m : MoveOrder::shown(run, leastAlikeFirst))
            ReportJson::move(json, run.id, run.moves.at(m), where);
        json.endArray();
        json.beginArray("failures");
        for (const JournalFormat::Failure &failure : run.failures)
            ReportJson::failure(json, "load", folder + '/' + failure.name, failure.number,
                                CliText::loadReason(failure.number));
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.field("skippedLines", journal.skippedLines);
    json.field("droppedLines", journal.droppedLines);
    json.beginArray("failures");
    if (!readError.isEmpty())
        ReportJson::failure(json, "journal", folder + "/" + DiskName::inHolding(DiskName::kJournal),
                            0, readError);
    json.endArray();
    json.field("exitStatus", status);
    json.endObject();
    return json.text();
}

} // namespace

int runReview(const CommandLine::Arguments &arguments)
{
    using namespace CommandLine;
    if (!CliOutput::folderFound("review", arguments.folder))
        return kUsage;
    if (!CliOutput::folderReadable("review", arguments.folder))
        return kFailures;
    const QByteArray folder = trimTrailingSeparator(CliOutput::absolute(arguments.folder));
    FileSystem &fs = FileSystem::real();
    JournalFormat::Content journal;
    const QByteArray holding = arguments.folder + "/" + DiskName::kHoldingFolder;
    const int holdingFd =
        fs.openAt(AT_FDCWD, holding.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = holdingFd < 0 ? errno : JournalFile::read(fs, holdingFd, journal);
    if (holdingFd >= 0)
        fs.close(holdingFd);
    if (err && err != ENOENT) {
        const QByteArray why =
            "the journal in " + name(holding) + " cannot be read: " + CliOutput::errnoText(err);
        write(stderr, "tovix review: " + why + "\n");
        if (arguments.json)
            write(stdout, jsonReport(folder, {}, why, kFailures));
        return kFailures;
    }
    if (journal.skippedLines > 0)
        write(stderr, "tovix review: " + QByteArray::number(journal.skippedLines) +
                          " damaged lines of the journal were skipped\n");
    if (journal.droppedLines > 0)
        write(stderr, "tovix review: " + QByteArray::number(journal.droppedLines) +
                          " lines past the first " + QByteArray::number(JournalFormat::kMaxRuns) +
                          " runs or " + QByteArray::number(JournalFormat::kMaxEvents) +
                          " moves and failures were not read\n");

    int status = kDone;
    if (!arguments.htmlPage.isEmpty()) {
        const QByteArray why =
            ReviewPage::save(arguments.htmlPage, folder,
                             ReviewPage::render(folder, journal, arguments.leastAlikeFirst));
        if (!why.isEmpty()) {
            write(stderr,
                  "tovix review: cannot write " + name(arguments.htmlPage) + ": " + why + "\n");
            status = kFailures;
        }
    }
    if (arguments.json) {
        write(stdout, jsonReport(folder, journal, {}, status, arguments.leastAlikeFirst));
        return status;
    }

    const Whereabouts where(folder, &journal);
    if (journal.runs.isEmpty() && !arguments.quiet)
        write(stdout, "No runs on record in " + name(holding) + "\n");
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        QByteArray head = "run " + QByteArray::number(run.id) + "  " + timeText(run.time) + "  ";
        head += CliText::settingsText(run.settings) + "\n  " + CliText::runCounts(run);
        if (run.damagedLines > 0)
            head += ", " + QByteArray::number(run.damagedLines) + " damaged lines skipped";
        write(stdout, head + "\n");
        if (arguments.quiet)
            continue;
        for (const qsizetype m : MoveOrder::shown(run, arguments.leastAlikeFirst))
            write(stdout, moveLines(where, run.moves.at(m), arguments.verbose));
        for (const JournalFormat::Failure &failure : run.failures)
            write(stdout, "  failed: " + name(failure.name) + ": " +
                              CliText::loadReason(failure.number) + " (error " +
                              QByteArray::number(failure.number) + ")\n");
    }
    return status;
}
