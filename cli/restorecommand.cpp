// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/restorecommand.h"

#include "cli/clioutput.h"
#include "cli/reportjson.h"
#include "scan/files/diskname.h"
#include "scan/files/targetfolder.h"
#include "scan/record/restorer.h"
#include "scan/record/reviewmodel.h"
#include "scan/record/swaprun.h"

#include <cerrno>

namespace tovix {

namespace {

using CliOutput::name;
using CliOutput::write;
using Refusal = Restorer::Refusal;

// Puts journaled files back and reports what became of each move asked for. runRestore opens the
// folder and then its journal, restores the selection, and gathers the outcomes, the unmatched
// names and the journal's failures in one Report. That Report goes either to jsonReport or to
// printOutcomes; reason gives an outcome as a sentence, resultWord as a fixed word for programs.
// The exit status is worked out before anything is reported, because the JSON carries it too.
QByteArray reason(const Restorer::Outcome &outcome)
{
    const QByteArray run = QByteArray::number(outcome.run);
    // A refusal says why the attempt stopped, so it is looked at before the state, which says only
    // where the file stands.
    switch (outcome.refusal) {
    case Refusal::None:
        break;
    case Refusal::NameTaken:
        return "another file has that name in the folder now";
    case Refusal::BadName:
        return "the journal names it with a path, not a file of this folder; nothing was done";
    case Refusal::Failed:
        return CliOutput::errnoText(outcome.systemError);
    }
    if (outcome.restored)
        return {};
    switch (outcome.state) {
    case MoveState::PutBack:
        return "already back";
    case MoveState::NotMoved:
        return "run " + run + " did not move it";
    case MoveState::Changed:
        return DiskName::inHolding(name(outcome.heldName)) + " is not the file run " + run +
               " moved: it was changed or replaced since";
    case MoveState::Missing:
        return "it is no longer in Tovix_Temp";
    case MoveState::Unfinished:
        return DiskName::inHolding(name(outcome.heldName)) + " looks like the file run " + run +
               " moved, but nothing proves it is: put it back by hand if it is";
    // A file still held, with no refusal and not restored, has only its system error left to
    // explain it.
    case MoveState::Held:
        break;
    }
    return CliOutput::errnoText(outcome.systemError);
}

const char *resultWord(const Restorer::Outcome &outcome, bool dryRun)
{
    // A dry run sets restored as well, for a file that would go back, so the flag alone does not
    // mean that a file has moved.
    if (outcome.restored)
        return dryRun ? "planned" : "restored";
    switch (outcome.refusal) {
    case Refusal::None:
        break;
    case Refusal::NameTaken:
        return "nameTaken";
    case Refusal::BadName:
        return "badName";
    case Refusal::Failed:
        return "failed";
    }
    // These words are not those of ReportJson::stateWord: PutBack is "alreadyRestored" here and
    // "putBack" there, Unfinished is "unproven" here and "unfinished" there. Programs read both,
    // so keep the two sets apart.
    switch (outcome.state) {
    case MoveState::PutBack:
        return "alreadyRestored";
    case MoveState::NotMoved:
        return "neverMoved";
    case MoveState::Changed:
        return "changed";
    case MoveState::Missing:
        return "missing";
    case MoveState::Unfinished:
        return "unproven";
    case MoveState::Held:
        break;
    }
    return "failed";
}

// What one restore has to tell, filled in step by step by runRestore and read by both forms of
// output.
struct Report
{
    QByteArray folder; // absolute
    // A reference, so the arguments must outlive the report; they belong to runRestore's caller.
    const CommandLine::RestoreArguments &arguments;
    QList<Restorer::Outcome> outcomes;
    QList<QByteArray> unmatched;
    QList<std::pair<int, QByteArray>> failures; // errno and reason, for the journal
    // Set only for JSON output. jsonReport uses it for each outcome without a check, so it may
    // stay null only while outcomes is empty, as it is when the command refuses.
    const ReviewModel *model = nullptr;         // after the restore
};

QByteArray jsonReport(const Report &report, int status)
{
    const bool dryRun = report.arguments.dryRun;
    const Restorer::Counts c = Restorer::Counts::of(report.outcomes);
    JsonWriter json;
    ReportJson::openDocument(json, "restore", report.folder);
    json.field("dryRun", dryRun);
    // The count that could go back, in either mode. With three such files a dry run writes planned
    // 3 and restored 0, a real run 3 and 3.
    json.field("planned", c.restored);
    json.field("restored", dryRun ? 0 : c.restored);
    json.field("left", c.left);
    json.field("alreadyRestored", c.alreadyBack);
    json.field("neverMoved", c.neverMoved);
    json.beginArray("outcomes");
    for (const Restorer::Outcome &outcome : report.outcomes) {
        json.beginObject();
        json.field("run", outcome.run);
        json.field("result", resultWord(outcome, dryRun));
        if (outcome.restored)
            json.null("reason");
        else
            json.field("reason", reason(outcome));
        // Where its files are after the restore.
        ReportJson::files(json, *report.model, report.model->row(outcome.run, outcome.move.seq));
        ReportJson::systemError(json, "error", outcome.systemError);
        json.endObject();
    }
    json.endArray();
    json.beginArray("unmatched");
    for (const QByteArray &asked : report.unmatched)
        json.element(name(asked));
    json.endArray();
    json.beginArray("failures");
    // Each failure is written with the journal's path, including a refusal because the folder is
    // busy.
    for (const auto &[number, why] : report.failures)
        ReportJson::failure(json, "journal",
                            report.folder + "/" + DiskName::inHolding(DiskName::kJournal), number,
                            why);
    json.endArray();
    json.field("exitStatus", status);
    json.endObject();
    return json.text();
}

// Which run a restore without --run or --all took, and what that run was.
QByteArray runTaken(const JournalFormat::Content &journal, qint64 run)
{
    QByteArray text = "taking run " + QByteArray::number(run) + ", the newest run that moved files";
    // A run above 0 means that the run taken was a swap. The two names are then added, since the
    // number alone would not tell the user which choice is being undone.
    const SwapRun::Swapped swapped = SwapRun::of(journal, run);
    if (swapped.run > 0)
        text += ": the swap that kept " + name(swapped.move.name) + " of run " +
                QByteArray::number(swapped.run) + " and moved " + name(swapped.move.keptName) +
                " instead";
    return text + " (--run N for another run, --all for every run)\n";
}

void printOutcomes(const Report &report)
{
    const CommandLine::RestoreArguments &arguments = report.arguments;
    // A file left behind is printed even with quiet, because the user has to act on it. Restored
    // ones are dropped by quiet, and those that needed nothing are shown only with verbose.
    for (const Restorer::Outcome &outcome : report.outcomes) {
        const QByteArray run = " (run " + QByteArray::number(outcome.run) + ")\n";
        if (outcome.restored) {
            if (!arguments.quiet)
                write(stdout, QByteArray(arguments.dryRun ? "would restore " : "restored ") +
                                  name(outcome.move.name) + " from " +
                                  DiskName::inHolding(name(outcome.heldName)) + run);
        } else if (outcome.left()) {
            write(stdout, "left " + name(outcome.move.name) + ": " + reason(outcome) + "\n");
        } else if (arguments.verbose) {
            write(stdout, QByteArray(outcome.state == MoveState::PutBack ? "already back "
                                                                         : "never moved ") +
                              name(outcome.move.name) + run);
        }
    }
    if (arguments.quiet)
        return;
    const Restorer::Counts c = Restorer::Counts::of(report.outcomes);
    QByteArray summary = QByteArray::number(c.restored) +
                         (arguments.dryRun ? " would be restored, " : " restored, ") +
                         QByteArray::number(c.left) +
                         (arguments.dryRun ? " would be left" : " left");
    // These two counts appear only when they are not zero, for example "2 restored, 1 left, 3
    // already back".
    if (c.alreadyBack > 0)
        summary += ", " + QByteArray::number(c.alreadyBack) + " already back";
    if (c.neverMoved > 0)
        summary += ", " + QByteArray::number(c.neverMoved) + " never moved";
    write(stdout, summary + "\n");
}

} // namespace

int runRestore(const CommandLine::RestoreArguments &arguments)
{
    using namespace CommandLine;
    const TargetFolder target =
        TargetFolder::open(FileSystem::real(), CliOutput::absolute(arguments.folder));
    if (const int status = CliOutput::folderRefusal("restore", arguments.folder, target))
        return status;
    Report report{target.path(), arguments, {}, {}, {}, nullptr};
    // Tells the user on stderr in either mode and, for JSON, also writes a whole document with no
    // outcomes, so that a program reading stdout still gets the reason. It hands the status back
    // so that the caller can return it directly.
    auto refuse = [&](int status, int err, const QByteArray &text) {
        write(stderr, "tovix restore: " + text + "\n");
        if (arguments.json) {
            report.failures.append({err, text});
            write(stdout, jsonReport(report, status));
        }
        return status;
    };

    Restorer restorer;
    // Must come before restore(), or a dry run would not be one.
    restorer.setCheckOnly(arguments.dryRun);
    // A busy folder has its own exit status, so that a script can tell it from a journal that is
    // absent or cannot be used.
    if (const OpenOutcome opened = restorer.open(arguments.folder); !opened.ready()) {
        if (opened.kind() == OpenOutcome::Busy)
            return refuse(kFolderBusy, opened.number(),
                          "another run is working on " + name(arguments.folder) +
                              "; nothing was restored");
        if (opened.kind() == OpenOutcome::NoJournal)
            return refuse(kFailures, opened.number(),
                          "no journal in " + name(arguments.folder) +
                              "/Tovix_Temp: nothing is on record to restore");
        return refuse(kFailures, opened.number(),
                      "the journal in " + name(arguments.folder) + "/Tovix_Temp cannot be used: " +
                          CliOutput::errnoText(opened.systemError()));
    }
    const qint64 run = arguments.selection.run;
    // Checked before restore(), so a wrong run number ends the command with no file touched. A run
    // of 0 means that none was given.
    if (run > 0 && !restorer.journal().findRun(run)) {
        write(stderr, "tovix restore: no run " + QByteArray::number(run) +
                          " on record (see tovix review)\n");
        return kUsage;
    }

    // The line is for a user who named no run and did not ask for all, and it comes before the
    // outcomes it explains. It stays out of JSON output, where it would break the document.
    const qint64 taken = restorer.runOf(arguments.selection);
    if (run == 0 && !arguments.selection.all && taken > 0 && !arguments.json && !arguments.quiet)
        write(stdout, runTaken(restorer.journal(), taken));
    report.outcomes = restorer.restore(arguments.selection, &report.unmatched);
    // Declared outside the block below because report keeps a pointer to it until jsonReport has
    // run.
    ReviewModel model;
    if (arguments.json) {
        // Filled only after restore(), so that the JSON shows where the files are now and not
        // where they were. Text output has no use for it.
        model.openFolder(report.folder);
        model.setJournal(restorer.journal());
        report.model = &model;
    }
    // Goes to stderr, so it cannot mix with the JSON on stdout. as_const keeps the loop from
    // detaching the Qt list.
    for (const QByteArray &asked : std::as_const(report.unmatched))
        write(stderr, "tovix restore: no move of " + name(asked) + " in the runs chosen\n");
    // Files may already be back when the journal fails, so the command does not stop here: the
    // outcomes are still reported, with this failure beside them.
    if (restorer.journalError()) {
        const QByteArray text = "the journal could not record the restore: " +
                                CliOutput::errnoText(restorer.journalError());
        write(stderr, "tovix restore: " + text + "\n");
        report.failures.append({restorer.journalError(), text});
    }
    // Files already back or never moved do not count as failures: two already back give kDone,
    // while two restored and one left give kFailures.
    const int status = Restorer::Counts::of(report.outcomes).left > 0 ||
                               !report.unmatched.isEmpty() || restorer.journalError()
                           ? kFailures
                           : kDone;
    if (arguments.json)
        write(stdout, jsonReport(report, status));
    else
        printOutcomes(report);
    return status;
}

} // namespace tovix
