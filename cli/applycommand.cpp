// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/applycommand.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"
#include "cli/plandocument.h"
#include "cli/reportjson.h"
#include "scan/decode/picturesize.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/plan/planapply.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tovix {

namespace {

using CliOutput::name;
using CliOutput::write;
using PlanApply::Result;

// Gives the clause that follows a file's name when its move was not made. jsonReport puts it in
// the reason field and runApply in its stderr line; both treat Moved apart before calling. The
// outcome's move must be an index into this same plan's moves, since the lookup has no range
// check.
QByteArray reason(const Plan &plan, const PlanApply::Outcome &outcome)
{
    const PlanMove &move = plan.moves()[size_t(outcome.move)];
    switch (outcome.result) {
    case Result::Moved:
        break;
    case Result::Changed:
        return "it is not the file the plan recorded: it was changed or replaced since";
    // The fault here lies with the other file of the pair, so its name from the plan is put into
    // the text; the remaining cases speak of the moved file as "it".
    case Result::KeptChanged:
        return name(plan.files()[size_t(move.kept)].name) +
               ", the file it was judged the same as, was changed or replaced since the plan";
    case Result::Missing:
        return "it is no longer in the folder";
    case Result::Unchecked:
        return "the plan has no hash of its bytes or its pair's to check them by";
    case Result::Unreadable:
        return "it or its pair could not be read again: " +
               CliOutput::errnoText(outcome.systemError);
    // Only this case reads the stage: it tells which step of the move failed, and the errno text
    // after it tells why.
    case Result::Failed:
        return CliText::moveReason(outcome.stage) + ": " +
               CliOutput::errnoText(outcome.systemError);
    }
    // Moved ends up here with an empty text, as there is nothing to explain.
    return {};
}

// The word for a result in the JSON report. A dry run gives Result::Moved to a move it would make,
// so that is the one word that depends on dryRun; the others read the same in both kinds of run.
const char *resultWord(Result result, bool dryRun)
{
    switch (result) {
    case Result::Moved:
        return dryRun ? "planned" : "moved";
    case Result::Changed:
        return "changed";
    case Result::KeptChanged:
        return "keptChanged";
    case Result::Missing:
        return "missing";
    case Result::Unchecked:
        return "unchecked";
    case Result::Unreadable:
        return "unreadable";
    case Result::Failed:
        break;
    }
    return "failed";
}

// The kept file as the apply found it: in the folder, or moved by it.
QByteArray keptText(const PlanApply::Outcome &outcome)
{
    return outcome.keptInHolding ? DiskName::inHolding(name(outcome.keptName))
                                 : name(outcome.keptName);
}

// A file of the plan where it is now: in the folder or in Tovix_Temp under
// that name, or nowhere when no regular file has it.
FileNow fileAt(const ReviewModel &model, ReviewModel::Place::Where where, const QByteArray &name,
               qint64 length)
{
    FileNow file;
    file.place.where = where;
    file.place.name = name;
    file.length = length;
    // The look does not follow symbolic links, so a link under that name fails the regular file
    // test and counts as Nowhere, even when it points to a picture. The folder's descriptor is
    // tested first, because statAt needs a valid one. On this early return the name and the given
    // length stay, while the pixels and path keep their defaults.
    struct stat st;
    const int dirFd = model.dirFd(file.place);
    if (dirFd < 0 ||
        FileSystem::real().statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        file.place.where = ReviewModel::Place::Nowhere;
        return file;
    }
    // The place gets the size on disk now, while file.length keeps the one the caller passed from
    // the plan. The two differ when the file was changed since.
    file.place.length = qint64(st.st_size);
    file.pixels = PictureSize::read(FileSystem::real(), dirFd, name);
    file.path = model.path(file.place);
    return file;
}

// Builds the whole document as one text. It must run after the apply, because fileAt looks at the
// disk as it is now, to tell where each file ended up. The refusal and status are passed in from
// runApply, so that the document agrees with stderr and the exit status.
QByteArray jsonReport(const CommandLine::ApplyArguments &arguments, const Plan &plan,
                      const PlanApply::Report &report, const QByteArray &refusal, int status)
{
    JsonWriter json;
    ReportJson::openDocument(json, "apply", plan.folder);
    json.field("plan", name(CliOutput::absolute(arguments.planFile)));
    json.field("dryRun", arguments.dryRun);
    json.field("planned", qint64(report.outcomes.size()));
    // A dry run has moved nothing, so the count is set to 0, yet "left" still leaves out the moves
    // it would make. With 5 outcomes of which 3 are Moved, a real run gives moved 3 and left 2; a
    // dry run gives planned 5, moved 0 and left 2.
    json.field("moved", arguments.dryRun ? 0 : report.count(Result::Moved));
    json.field("left", qint64(report.outcomes.size()) - report.count(Result::Moved));
    if (report.journalRun > 0)
        json.field("run", report.journalRun);
    else
        json.null("run");
    ReviewModel model;
    model.openFolder(plan.folder);
    using Where = ReviewModel::Place::Where;
    json.beginArray("outcomes");
    for (const PlanApply::Outcome &o : report.outcomes) {
        const PlanMove &move = plan.moves()[size_t(o.move)];
        const PlanFile &moved = plan.files()[size_t(move.moved)];
        const PlanFile &kept = plan.files()[size_t(move.kept)];
        // After a dry run the file still lies in the folder under its own name, so the held name
        // may be looked up only when the move was really made.
        const bool inHolding = o.result == Result::Moved && !arguments.dryRun;
        json.beginObject();
        if (report.journalRun > 0)
            json.field("run", report.journalRun);
        else
            json.null("run");
        json.field("result", resultWord(o.result, arguments.dryRun));
        if (o.result == Result::Moved)
            json.null("reason");
        else
            json.field("reason", reason(plan, o));
        ReportJson::file(json, "moved", moved.name, false,
                         inHolding ? fileAt(model, Where::Holding, o.heldName, moved.identity.size)
                                   : fileAt(model, Where::Folder, moved.name, moved.identity.size));
        // The outcome can say that the kept file is in Tovix_Temp when a dry run would have put it
        // there. The name and flag are reported as the outcome has them, but the disk is then
        // searched in the folder under the plan's name, where the file still is.
        const bool keptHeld = o.keptInHolding && !arguments.dryRun;
        ReportJson::file(json, "kept", o.keptName, o.keptInHolding,
                         fileAt(model, keptHeld ? Where::Holding : Where::Folder,
                                keptHeld ? o.keptName : kept.name, kept.identity.size));
        ReportJson::systemError(json, "error", o.systemError);
        json.endObject();
    }
    json.endArray();
    // Holds what went wrong for the run as a whole: a refusal to work on the folder, or a journal
    // that could not be written. Single moves that failed carry their error in outcomes instead.
    json.beginArray("failures");
    if (!refusal.isEmpty())
        ReportJson::failure(json, report.opened.kind() == OpenOutcome::Busy ? "folderBusy" : "plan",
                            CliOutput::absolute(arguments.planFile), report.opened.number(),
                            refusal);
    if (report.journalError)
        ReportJson::failure(
            json, "journal", plan.folder + "/" + DiskName::inHolding(DiskName::kJournal),
            report.journalError,
            "the journal could not be written: " + CliOutput::errnoText(report.journalError));
    json.endArray();
    json.field("exitStatus", status);
    json.endObject();
    return json.text();
}

} // namespace

// Loads the plan, parses it, applies it, then reports. Both plan errors return before
// PlanApply::apply is called, which is why they can promise that nothing was moved; they also
// return before any JSON is written. After that, the status starts as kDone and is replaced by a
// refusal, a move left undone or a journal error.
int runApply(const CommandLine::ApplyArguments &arguments)
{
    using namespace CommandLine;
    const QByteArray shownPlan = name(arguments.planFile);
    QByteArray bytes;
    int readError = 0;
    const QByteArray unreadable = PlanDocument::load(arguments.planFile, bytes, &readError);
    if (!unreadable.isEmpty()) {
        write(stderr, "tovix apply: cannot read " + shownPlan + ": " + unreadable +
                          "; nothing was moved\n");
        // A plan file that does not exist counts as a mistake in the command line; one that exists
        // but cannot be read is a failure.
        return readError == ENOENT ? kUsage : kFailures;
    }
    Plan plan;
    const QByteArray damaged = PlanDocument::read(bytes, plan);
    if (!damaged.isEmpty()) {
        write(stderr, "tovix apply: " + shownPlan + " is no plan tovix can use: " + damaged +
                          "; nothing was moved\n");
        return kFailures;
    }

    const PlanApply::Report report = PlanApply::apply(plan, arguments.dryRun);
    QByteArray refusal;
    int status = kDone;
    // The order matters: a busy folder is asked for before the general test for not being ready,
    // so that it gets its own text and kFolderBusy. In the last case a missing folder (ENOENT)
    // gives kUsage and other errors give kFailures.
    if (report.otherFolder) {
        refusal = name(plan.folder) + " is not the folder the plan was made for";
        status = kFailures;
    } else if (report.opened.kind() == OpenOutcome::Busy) {
        refusal = "another run is working on the folder " + name(plan.folder);
        status = kFolderBusy;
    } else if (!report.opened.ready()) {
        const int err = report.opened.systemError();
        refusal = name(plan.folder) + ": " + CliOutput::errnoText(err);
        status = err == ENOENT ? kUsage : kFailures;
    }
    // Refusals go to stderr even with quiet or json set, and the JSON report repeats them among
    // its failures.
    if (!refusal.isEmpty())
        write(stderr, "tovix apply: " + refusal + "; nothing was moved\n");

    const bool dryRun = arguments.dryRun;
    // The slash is added only when missing, so a plan for "/" shows "/a.jpg" and not "//a.jpg".
    const QByteArray folder = plan.folder.endsWith('/') ? plan.folder : plan.folder + '/';
    for (const PlanApply::Outcome &o : report.outcomes) {
        const PlanMove &move = plan.moves()[size_t(o.move)];
        const PlanFile &moved = plan.files()[size_t(move.moved)];
        if (o.result == Result::Moved) {
            // Moves that went well are silent here, so that with json stdout carries the document
            // alone. Moves left undone are still told on stderr below.
            if (arguments.json || arguments.quiet)
                continue;
            QByteArray line = QByteArray(dryRun ? "would move " : "moved ") + name(moved.name) +
                              " to " + DiskName::inHolding(name(o.heldName)) +
                              ": same picture as " + keptText(o) + "\n";
            if (arguments.verbose)
                line += "  " + CliText::sizeText(moved.identity.size) + " beside " +
                        CliText::sizeText(plan.files()[size_t(move.kept)].identity.size) + "\n";
            write(stdout, line);
            continue;
        }
        // One move left undone is enough for kFailures, in a dry run too; the loop goes on, so
        // that the rest are reported as well.
        status = kFailures;
        write(stderr,
              (o.result == Result::Failed ? "tovix apply: cannot move " : "tovix apply: left ") +
                  name(folder + moved.name) + ": " + reason(plan, o) + "\n");
    }
    if (report.journalError) {
        write(stderr, "tovix apply: the journal " +
                          name(folder + DiskName::inHolding(DiskName::kJournal)) +
                          " could not be written: " + CliOutput::errnoText(report.journalError) +
                          "; these moves are not on record\n");
        status = kFailures;
    }

    if (arguments.json) {
        write(stdout, jsonReport(arguments, plan, report, refusal, status));
        return status;
    }
    if (arguments.quiet || !refusal.isEmpty())
        return status;
    // The count is of Result::Moved, which in a dry run means moves that would be made, hence the
    // other wording. With 5 outcomes and 3 of them Moved, the line reads "3 moved, 2 left of 5
    // chosen moves".
    const qint64 made = report.count(Result::Moved);
    QByteArray summary = QByteArray::number(made) + (dryRun ? " would move, " : " moved, ") +
                         QByteArray::number(qint64(report.outcomes.size()) - made) + " left of " +
                         QByteArray::number(qint64(report.outcomes.size())) + " chosen moves";
    if (report.journalRun > 0)
        summary += "; on record as run " + QByteArray::number(report.journalRun);
    write(stdout, summary + "\n");
    return status;
}

} // namespace tovix
