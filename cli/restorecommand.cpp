/*
 * Puts moved files back into their folder by the journal and reports what became of each.
 * runRestore() checks the folder, opens the journal through Restorer and lets it restore the
 * selection, gathering everything in one Report. The exit status is settled from that, and then
 * either jsonReport() or printOutcomes() words it. Complaints about the request or the journal go
 * to stderr, the report itself to stdout.
 */
#include "cli/restorecommand.h"

#include "cli/clioutput.h"
#include "cli/reportjson.h"
#include "scan/files/diskname.h"
#include "scan/files/folderlisting.h"
#include "scan/record/restorer.h"

#include <cerrno>

namespace {

using CliOutput::name;
using CliOutput::write;
using Result = Restorer::Result;

// The text after "left <name>: " and the JSON "reason". It is empty for a restored file, which
// needs none. The switch has no default, so compilers that check enum switches can point out a new
// Result that has no text.
QByteArray reason(const Restorer::Outcome &outcome)
{
    const QByteArray run = QByteArray::number(outcome.run);
    switch (outcome.result) {
    case Result::Restored:
        break;
    case Result::AlreadyRestored:
        return "already restored";
    case Result::NeverMoved:
        return "run " + run + " did not move it";
    case Result::NameTaken:
        return "another file has that name in the folder now";
    case Result::Changed:
        return DiskName::inHolding(name(outcome.heldName)) + " is not the file run " + run +
               " moved: it was changed or replaced since";
    case Result::Missing:
        return "it is no longer in Tovix_Temp";
    case Result::Unproven:
        return DiskName::inHolding(name(outcome.heldName)) + " looks like the file run " + run +
               " moved, but nothing proves it is: put it back by hand if it is";
    case Result::BadName:
        return "the journal names it with a path, not a file of this folder; nothing was done";
    case Result::Failed:
        return CliOutput::errnoText(outcome.systemError);
    }
    return {};
}

// The fixed words of the JSON report; programs may match on them, so changing one changes the
// format. A dry run says "planned" where a real one says "restored", as nothing was moved.
const char *resultWord(Result result, bool dryRun)
{
    switch (result) {
    case Result::Restored:
        return dryRun ? "planned" : "restored";
    case Result::AlreadyRestored:
        return "alreadyRestored";
    case Result::NeverMoved:
        return "neverMoved";
    case Result::NameTaken:
        return "nameTaken";
    case Result::Changed:
        return "changed";
    case Result::Missing:
        return "missing";
    case Result::Unproven:
        return "unproven";
    case Result::BadName:
        return "badName";
    case Result::Failed:
        break;
    }
    return "failed";
}

// Outcomes that leave nothing to do: counted, listed only with --verbose.
bool settled(Result result)
{
    return result == Result::AlreadyRestored || result == Result::NeverMoved;
}

// Each outcome is counted in exactly one of these, so together they add up to the number of
// outcomes.
struct Counts
{
    qint64 restored = 0;
    qint64 left = 0;
    qint64 alreadyRestored = 0;
    qint64 neverMoved = 0;
};

Counts count(const QList<Restorer::Outcome> &outcomes)
{
    Counts c;
    for (const Restorer::Outcome &outcome : outcomes) {
        switch (outcome.result) {
        case Result::Restored:
            ++c.restored;
            break;
        case Result::AlreadyRestored:
            ++c.alreadyRestored;
            break;
        case Result::NeverMoved:
            ++c.neverMoved;
            break;
        // Whatever is neither restored nor settled counts as left, including any Result added
        // later. One such outcome is enough for runRestore() to give kFailures.
        default:
            ++c.left;
        }
    }
    return c;
}

// What both forms of output are made from. It can be written at any stage: after an early refusal
// the lists of outcomes and unmatched names are still empty.
struct Report
{
    QByteArray folder; // absolute
    // A reference, so the arguments must outlive the report.
    const CommandLine::Arguments &arguments;
    QList<Restorer::Outcome> outcomes;
    QList<QByteArray> unmatched;
    QList<std::pair<int, QByteArray>> failures; // errno and reason, for the journal
    // Points into the Restorer, which must stay alive until the report is written. Null when the
    // journal could not be opened.
    const JournalFormat::Content *journal = nullptr;
};

// The status is part of the document, so it has to be settled before this is called. Unlike the
// text output, the list holds settled outcomes whether or not verbose is set.
QByteArray jsonReport(const Report &report, int status)
{
    const bool dryRun = report.arguments.dryRun;
    const Counts c = count(report.outcomes);
    JsonWriter json;
    ReportJson::begin(json, "restore", report.folder);
    json.field("dryRun", dryRun);
    // Three files that can be put back give planned 3 and restored 0 in a dry run, and 3 for both
    // in a real one.
    json.field("planned", c.restored);
    json.field("restored", dryRun ? 0 : c.restored);
    json.field("left", c.left);
    json.field("alreadyRestored", c.alreadyRestored);
    json.field("neverMoved", c.neverMoved);
    const Whereabouts where(report.folder, report.journal);
    json.beginArray("outcomes");
    for (const Restorer::Outcome &outcome : report.outcomes) {
        const JournalFormat::Move &move = outcome.move;
        json.beginObject();
        json.field("run", outcome.run);
        json.field("result", resultWord(outcome.result, dryRun));
        if (outcome.result == Result::Restored)
            json.null("reason");
        else
            json.field("reason", reason(outcome));
        ReportJson::file(json, "moved", move.name, false, move.identity.size, where.moved(move),
                         where);
        ReportJson::file(json, "kept", move.keptName, move.keptInHolding, move.keptSize,
                         where.kept(move), where);
        ReportJson::systemError(json, "error", outcome.systemError);
        json.endObject();
    }
    json.endArray();
    json.beginArray("unmatched");
    for (const QByteArray &asked : report.unmatched)
        json.element(name(asked));
    json.endArray();
    json.beginArray("failures");
    // These failures concern the journal as a whole, so each carries the journal's path rather
    // than that of a file.
    for (const auto &[number, why] : report.failures)
        ReportJson::failure(json, "journal",
                            report.folder + "/" + DiskName::inHolding(DiskName::kJournal), number,
                            why);
    json.endArray();
    json.field("exitStatus", status);
    json.endObject();
    return json.text();
}

// Quiet drops the restored lines and the summary but keeps the files left, since those still need
// attention.
void printOutcomes(const Report &report)
{
    const CommandLine::Arguments &arguments = report.arguments;
    for (const Restorer::Outcome &outcome : report.outcomes) {
        if (outcome.result == Result::Restored) {
            if (!arguments.quiet)
                write(stdout, QByteArray(arguments.dryRun ? "would restore " : "restored ") +
                                  name(outcome.move.name) + " from " +
                                  DiskName::inHolding(name(outcome.heldName)) + " (run " +
                                  QByteArray::number(outcome.run) + ")\n");
        } else if (!settled(outcome.result) || arguments.verbose) {
            write(stdout, "left " + name(outcome.move.name) + ": " + reason(outcome) + "\n");
        }
    }
    if (arguments.quiet)
        return;
    // With 2 restored, 1 left and 3 restored earlier this gives "2 restored, 1 left, 3 already
    // restored". The first two figures appear even when zero, the others only when there is
    // something to count.
    const Counts c = count(report.outcomes);
    QByteArray summary = QByteArray::number(c.restored) +
                         (arguments.dryRun ? " would be restored, " : " restored, ") +
                         QByteArray::number(c.left) +
                         (arguments.dryRun ? " would be left" : " left");
    if (c.alreadyRestored > 0)
        summary += ", " + QByteArray::number(c.alreadyRestored) + " already restored";
    if (c.neverMoved > 0)
        summary += ", " + QByteArray::number(c.neverMoved) + " never moved";
    write(stdout, summary + "\n");
}

} // namespace

// The checks run from cheap to costly, and each returns before anything is restored. From
// restore() onwards nothing returns early, so whatever was done is always reported.
int runRestore(const CommandLine::Arguments &arguments)
{
    using namespace CommandLine;
    if (!CliOutput::folderFound("restore", arguments.folder))
        return kUsage;
    if (!CliOutput::folderReadable("restore", arguments.folder))
        return kFailures;
    // Made absolute so that the paths in the report hold whatever directory its reader is in.
    // Messages on stderr use the folder as it was typed.
    Report report{trimTrailingSeparator(CliOutput::absolute(arguments.folder)),
                  arguments,
                  {},
                  {},
                  {},
                  nullptr};
    // Ends the command when the journal cannot be opened: the text goes to stderr, and with --json
    // a report with no outcomes still goes to stdout, so a program reading it gets a whole
    // document that carries the failure.
    auto refuse = [&](int status, int err, const QByteArray &text) {
        write(stderr, "tovix restore: " + text + "\n");
        if (arguments.json) {
            report.failures.append({err, text});
            write(stdout, jsonReport(report, status));
        }
        return status;
    };

    Restorer restorer;
    // Has to be set before restore(), or a dry run would move files.
    restorer.setCheckOnly(arguments.dryRun);
    if (const int err = restorer.open(arguments.folder)) {
        // Another run holds the folder. This has its own exit status, so a script can tell it from
        // a real failure and try again later.
        if (err == EWOULDBLOCK)
            return refuse(kFolderBusy, err,
                          "another run is working on " + name(arguments.folder) +
                              "; nothing was restored");
        // No journal means there is no record to restore from, so the message says that instead of
        // giving the bare system error.
        if (err == ENOENT)
            return refuse(kFailures, err,
                          "no journal in " + name(arguments.folder) +
                              "/Tovix_Temp: nothing is on record to restore");
        return refuse(kFailures, err,
                      "the journal in " + name(arguments.folder) +
                          "/Tovix_Temp cannot be used: " + CliOutput::errnoText(err));
    }
    const qint64 run = arguments.selection.run;
    // A run number that is not on record is treated as a bad argument, hence kUsage, and is caught
    // before any file is touched. Without a positive number there is no single run to look up.
    if (run > 0 && !restorer.journal().findRun(run)) {
        write(stderr, "tovix restore: no run " + QByteArray::number(run) +
                          " on record (see tovix review)\n");
        return kUsage;
    }

    report.outcomes = restorer.restore(arguments.selection, &report.unmatched);
    report.journal = &restorer.journal();
    // Names asked for that match no move do not stop the others from being restored, but they do
    // make the status kFailures below.
    for (const QByteArray &asked : std::as_const(report.unmatched))
        write(stderr, "tovix restore: no move of " + name(asked) + " in the runs chosen\n");
    // Checked after the restore, as this error arises while its results are being recorded. The
    // outcomes stay in the report, and the failure is added beside them.
    if (restorer.journalError()) {
        const QByteArray text = "the journal could not record the restore: " +
                                CliOutput::errnoText(restorer.journalError());
        write(stderr, "tovix restore: " + text + "\n");
        report.failures.append({restorer.journalError(), text});
    }
    // Success means that nothing was left, each name asked for was matched and the journal was
    // written. Files restored earlier or never moved do not count against it, so running the same
    // restore twice still gives kDone. A dry run is judged in the same way, by what would be left.
    const int status =
        count(report.outcomes).left > 0 || !report.unmatched.isEmpty() || restorer.journalError()
            ? kFailures
            : kDone;
    if (arguments.json)
        write(stdout, jsonReport(report, status));
    else
        printOutcomes(report);
    return status;
}
