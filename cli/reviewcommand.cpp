// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/reviewcommand.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"
#include "cli/filenow.h"
#include "cli/moveorder.h"
#include "cli/putbackcommand.h"
#include "cli/reportjson.h"
#include "cli/reviewpage.h"
#include "scan/files/diskname.h"
#include "scan/files/targetfolder.h"
#include "scan/record/reviewmodel.h"

#include <cerrno>

namespace tovix {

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

using Place = ReviewModel::Place;

// A file's size and pixels: "75.8 KB, 640x480".
QByteArray sizes(const FileNow &file)
{
    // The pixels are left out, comma included, when there is no text for them, which leaves the
    // size alone.
    QByteArray text = CliText::sizeText(file.length);
    const QByteArray pixels = CliText::pixelsText(file.pixels);
    if (!pixels.isEmpty())
        text += ", " + pixels;
    return text;
}

// Where the moved file is, after its name.
QByteArray movedText(const ReviewModel::Row &row)
{
    const Move &move = row.move;
    // The held name as the journal has it, for the states in which the file itself was not found
    // there. The Held case uses the name the model found instead.
    const QByteArray held = DiskName::inHolding(name(move.heldName));
    switch (row.state) {
    case MoveState::Held:
        return " -> " + DiskName::inHolding(name(row.moved.name));
    case MoveState::PutBack: {
        // The time is added only when the journal records the restore; a file can count as put
        // back without such a record.
        QByteArray text =
            "  restored" + (move.restored ? " " + timeText(move.restoredAt) : QByteArray());
        // A file put back may have gone again. It may be in the holding folder once more or not
        // found at all; when it is still in the folder, nothing is added.
        if (row.moved.where == Place::Holding)
            text += ", since moved to " + DiskName::inHolding(name(row.moved.name));
        else if (!row.moved.found())
            text += ", no longer in the folder";
        return text;
    }
    case MoveState::Changed:
        return " -> " + held + " (changed since: not the file this run moved)";
    case MoveState::Missing:
        return " -> " + held + " (no longer there)";
    case MoveState::NotMoved:
        // The model's NotMoved covers two records in the journal: a run that ended before the file
        // had left the folder, which has no error to show, and a move that failed with one.
        if (move.state == Move::State::Unfinished)
            return " (the run ended during this move; the file is still in the folder)";
        return " (not moved: " + CliOutput::errnoText(move.systemError) + ")";
    case MoveState::Unfinished:
        break;
    }
    return " (the run ended during this move; tovix restore finds where it is)";
}

// Where the file it was judged the same as is, after its name.
QByteArray keptText(const ReviewModel::Row &row)
{
    const Move &move = row.move;
    switch (row.kept.where) {
    case Place::Folder:
        // Nothing is said of a kept file that was in the folder then and is there now. One that
        // was in the holding folder has come back, perhaps under another name, so that name is
        // given.
        return move.keptInHolding ? ", now back as " + name(row.kept.name) : QByteArray();
    case Place::Holding:
        // Still held under the name already printed, so there is nothing to add. A file that was
        // in the folder then, or is held under another name, gets the "now" text.
        if (move.keptInHolding && row.kept.name == move.keptName)
            return {};
        return ", now " + DiskName::inHolding(name(row.kept.name));
    case Place::Nowhere:
        break;
    }
    return " (no longer there)";
}

// Two lines of a move, each short of 100 columns unless its names are long:
// the moved file and where it is now, then the file it was judged a copy of;
// then, while restore can take the file back, the command that does. The
// folder is the one given, so the command works where review was run.
QByteArray moveLines(const ReviewModel &model, const QByteArray &givenFolder,
                     const ReviewModel::Row &row, bool verbose)
{
    const Move &move = row.move;
    QByteArray line =
        "  " + name(move.name) + movedText(row) + "  " + sizes(FileNow::moved(model, row)) + "\n";
    line += "    same picture as " +
            (move.keptInHolding ? DiskName::inHolding(name(move.keptName)) : name(move.keptName)) +
            keptText(row) + "  " + sizes(FileNow::kept(model, row)) + "\n";
    // Needs both numbers on record, under the same test as ReportJson::likeness; 0 points agreed
    // is still printed.
    if (verbose && move.agreedPoints >= 0 && move.samplePoints > 0)
        line += "    " + QByteArray::number(move.agreedPoints) + " of " +
                QByteArray::number(move.samplePoints) + " sample points agreed\n";
    // Empty unless the move is Held or Unfinished, and then the line is left out.
    const QByteArray command = PutBackCommand::forMove(givenFolder, row);
    if (!command.isEmpty())
        line += "    to put it back: " + command + "\n";
    return line;
}

// Writes the whole review as one document. When the command refuses, refusal is set and the model
// is an empty one, so a reader finds the same top-level keys with no runs under them.
QByteArray jsonReport(const ReviewModel &model, const QByteArray &folder,
                      const ReportJson::Failure *refusal, int status, bool leastAlikeFirst = false)
{
    const JournalFormat::Content &journal = model.journal();
    JsonWriter json;
    ReportJson::openDocument(json, "review", folder);
    json.beginArray("runs");
    // Goes from the journal's last run to its first. The index is signed, so an empty journal
    // starts at -1 and the loop does not run.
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
        // Fetched once for each run. MoveOrder::shown gives indexes into this list, not moves: an
        // order of 2, 0, 1 writes rows.at(2) first.
        const QList<ReviewModel::Row> rows = model.rowsAt(r);
        for (const qsizetype m : MoveOrder::shown(run, leastAlikeFirst))
            ReportJson::journaledMove(json, model, rows.at(m));
        json.endArray();
        json.beginArray("failures");
        // Files that this run could not load. Their numbers are explained by CliText::loadReason,
        // not as system errors.
        for (const JournalFormat::Failure &failure : run.failures)
            ReportJson::failure(json, "load", folder + '/' + failure.name, failure.number,
                                CliText::loadReason(failure.number));
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.field("skippedLines", journal.skippedLines);
    json.field("droppedLines", journal.droppedLines);
    // Failures of the review command itself, apart from those listed under each run.
    json.beginArray("failures");
    if (refusal)
        ReportJson::failure(json, refusal->kind, refusal->path, refusal->number, refusal->reason);
    json.endArray();
    json.field("exitStatus", status);
    json.endObject();
    return json.text();
}

} // namespace

// Reads the journal into one model, which then feeds the HTML page if one was asked for, and after
// it either the JSON or the text. A refused folder or a journal that cannot be read ends the
// command before that.
int runReview(const CommandLine::ReviewArguments &arguments)
{
    using namespace CommandLine;
    const TargetFolder target =
        TargetFolder::open(FileSystem::real(), CliOutput::absolute(arguments.folder));
    if (const int status = CliOutput::folderRefusal("review", arguments.folder, target))
        return status;
    // The absolute path, for the model, the page and the JSON. Messages and put-back commands use
    // arguments.folder, the path as the user typed it.
    const QByteArray &folder = target.path();
    const QByteArray holding = arguments.folder + "/" + DiskName::kHoldingFolder;
    ReviewModel model;
    const OpenOutcome opened = model.open(folder);
    // Having no journal is no failure: the command goes on with no runs and says so.
    if (!opened.ready() && opened.kind() != OpenOutcome::NoJournal) {
        const bool busy = opened.kind() == OpenOutcome::Busy;
        // The path in the report is the thing at fault: the folder itself when it is busy, the
        // journal file otherwise.
        const ReportJson::Failure failure =
            busy ? ReportJson::Failure{"folderBusy", folder, opened.number(),
                                       "another run is working on the folder"}
                 : ReportJson::Failure{
                       "journal", folder + "/" + DiskName::inHolding(DiskName::kJournal), 0,
                       "the journal in " + name(holding) +
                           " cannot be read: " + CliOutput::errnoText(opened.systemError())};
        // On a busy folder the terminal gets a fuller sentence, with the folder's name in it; the
        // JSON reason can do without, since the path is a field of its own.
        write(stderr, "tovix review: " +
                          (busy ? "another run is working on " + name(arguments.folder) +
                                      "; its moves are not all on record yet"
                                : failure.reason) +
                          "\n");
        const int status = busy ? kFolderBusy : kFailures;
        if (arguments.json)
            write(stdout, jsonReport(ReviewModel(), folder, &failure, status));
        return status;
    }
    const JournalFormat::Content &journal = model.journal();
    // Damaged or dropped lines are told on stderr and do not change the exit status, since the
    // rest of the journal can still be shown.
    if (journal.skippedLines > 0)
        write(stderr, "tovix review: " + QByteArray::number(journal.skippedLines) +
                          " damaged lines of the journal were skipped\n");
    if (journal.droppedLines > 0)
        write(stderr, "tovix review: " + QByteArray::number(journal.droppedLines) +
                          " lines past the first " + QByteArray::number(JournalFormat::kMaxRuns) +
                          " runs or " + QByteArray::number(JournalFormat::kMaxEvents) +
                          " moves and failures were not read\n");

    // From here on only a page that could not be written changes this.
    int status = kDone;
    if (!arguments.htmlPage.isEmpty()) {
        // The page comes before the other output because its failure sets the exit status that the
        // JSON carries. An empty answer means that it was saved; if it was not, the review is
        // still printed.
        const QByteArray why = ReviewPage::save(
            arguments.htmlPage, folder, ReviewPage::render(model, arguments.leastAlikeFirst));
        if (!why.isEmpty()) {
            write(stderr,
                  "tovix review: cannot write " + name(arguments.htmlPage) + ": " + why + "\n");
            status = kFailures;
        }
    }
    if (arguments.json) {
        write(stdout, jsonReport(model, folder, nullptr, status, arguments.leastAlikeFirst));
        return status;
    }

    // Looks at the runs and not at whether there is a journal, so a journal with no runs gets the
    // same line.
    if (journal.runs.isEmpty() && !arguments.quiet)
        write(stdout, "No runs on record in " + name(holding) + "\n");
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        QByteArray head = "run " + QByteArray::number(run.id) + "  " + timeText(run.time) + "  ";
        head += CliText::settingsText(run.settings) + "\n  " + CliText::runCounts(run);
        if (run.damagedLines > 0)
            head += ", " + QByteArray::number(run.damagedLines) + " damaged lines skipped";
        write(stdout, head + "\n");
        // With quiet each run keeps its heading and counts, but not its moves and failures.
        if (arguments.quiet)
            continue;
        const QList<ReviewModel::Row> rows = model.rowsAt(r);
        // Takes the same order as the JSON, so both list a run's moves alike for the same option.
        for (const qsizetype m : MoveOrder::shown(run, arguments.leastAlikeFirst))
            write(stdout, moveLines(model, arguments.folder, rows.at(m), arguments.verbose));
        for (const JournalFormat::Failure &failure : run.failures)
            write(stdout, "  failed: " + name(failure.name) + ": " +
                              CliText::loadReason(failure.number) + " (error " +
                              QByteArray::number(failure.number) + ")\n");
    }
    return status;
}

} // namespace tovix
