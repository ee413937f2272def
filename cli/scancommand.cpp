// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/scancommand.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"
#include "cli/headlesshost.h"
#include "cli/plandocument.h"
#include "cli/plantext.h"
#include "cli/progressbar.h"
#include "cli/reportjson.h"
#include "scan/files/diskname.h"
#include "scan/files/openoutcome.h"
#include "scan/files/targetfolder.h"
#include "scan/plan/planrecorder.h"
#include "scan/record/movejournal.h"
#include "scan/record/reviewmodel.h"
#include "scan/run/scanengine.h"
#include "scan/store/decodestore.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdio>

namespace tovix {

namespace {

using CliOutput::name;
using CliOutput::write;

// A file of the folder as the user named the folder: "pics/a.jpg".
QByteArray shownPath(const QByteArray &folder, const QByteArray &file)
{
    // A folder given as "pics/" gets no second slash: both "pics" and "pics/" show "pics/a.jpg".
    return name(folder.endsWith('/') ? folder + file : folder + '/' + file);
}

// One move of the run, real or only planned. In a dry run heldName is the name the file would get,
// and heldIdentity stays at its default because no file is there.
struct PlannedMove
{
    MovePlan plan;
    QByteArray heldName;
    FileIdentity heldIdentity; // of the file there just after the move
};

// What the command line shows of a run as it happens, and keeps for its
// report: the engine's news as its host, the moves as an observer.
class ScanReport : public HeadlessHost, public ScanObserver
{
public:
    // Keeps a reference to the arguments, which must outlive the report. The bar draws on stderr,
    // so that it never mixes into output piped from stdout.
    explicit ScanReport(const CommandLine::ScanArguments &arguments)
        : HeadlessHost(arguments.settings, arguments.formats), m_arguments(arguments), m_bar(stderr)
    {
    }

    // Stays false when runStarted() is never called; the report and the summary then give 0 files.
    bool started = false;
    qint64 files = 0;
    bool stopped = false;
    QList<PlannedMove> moves;
    QList<ScanNews::MoveFailure> moveFailures;
    QList<ScanNews::LoadFailure> loadFailures;
    // A run refused as a whole (the folder unreadable or busy, no Tovix_Temp).
    QList<ScanNews::Refusal> refusals;
    bool outOfMemory = false;

    // Only collected here. runScan() prints refusals after the run, and jsonReport() lists them
    // among the failures.
    void showRefusal(const ScanNews::Refusal &refusal) override { refusals.append(refusal); }
    void showLoadFailure(const ScanNews::LoadFailure &failure) override
    {
        // Said at once on stderr, even with JSON or quiet output, and kept for the JSON report.
        loadFailures.append(failure);
        say(stderr, "tovix: cannot read " + shownPath(m_arguments.folder, failure.name) + ": " +
                        CliText::loadReason(failure.number) + " (error " +
                        QByteArray::number(failure.number) + ")\n");
    }
    void showMoveFailure(const ScanNews::MoveFailure &failure) override
    {
        moveFailures.append(failure);
        say(stderr, "tovix: cannot move " + shownPath(m_arguments.folder, failure.name) + ": " +
                        CliText::moveReason(failure.stage) + ": " +
                        CliOutput::errnoText(failure.systemError) + "\n");
    }
    void showOutOfMemory() override { outOfMemory = true; }

    void runStarted(const RunStart &start) override
    {
        started = true;
        files = start.fileCount;
        m_dryRun = start.dryRun;
        // Borrowed from the engine for the stat in moveFinished(); this class does not close it.
        m_holdingFd = start.holdingFd;
        if (showsBar())
            m_bar.start(files * (files > 0 ? files - 1 : 0) / 2);
    }
    void moveFinished(const MovePlan &plan, const MoveOutcome &outcome) override
    {
        // A failed move is news to the host (showMoveFailure).
        if (!outcome.moved)
            return;
        // What the journal records of it, for the report's model.
        FileIdentity held;
        struct stat st;
        // Looked up right after the move and without following a link, so that the identity is
        // that of the file just placed there. If the stat fails, the identity stays at its default
        // and the move is kept all the same.
        if (!m_dryRun && FileSystem::real().statAt(m_holdingFd, outcome.finalName.constData(), &st,
                                                   AT_SYMLINK_NOFOLLOW) == 0)
            held = FileIdentity::of(st);
        // Comes before the returns for quiet, JSON and plan output, since the JSON report needs
        // the moves even when no line is printed.
        moves.append({plan, outcome.finalName, held});
        // A plan is printed whole once it is made.
        if (m_arguments.json || m_arguments.quiet || !m_arguments.planFile.isEmpty())
            return;
        // The file it matched may itself lie in Tovix_Temp, and its name is then shown with that
        // folder in front.
        const QByteArray kept =
            plan.keptInHolding ? DiskName::inHolding(name(plan.keptName)) : name(plan.keptName);
        QByteArray line = QByteArray(m_dryRun ? "would move " : "moved ") + name(plan.name) +
                          " to " + DiskName::inHolding(name(outcome.finalName)) +
                          ": same picture as " + kept + "\n";
        if (m_arguments.verbose) {
            line += "  " + CliText::sizeText(plan.length) + " beside " +
                    CliText::sizeText(plan.keptLength);
            // A negative agreedPoints or a samplePoints of 0 means that there is no count to show.
            // Otherwise the line ends like "60 of 64 sample points agreed".
            if (plan.agreedPoints >= 0 && plan.samplePoints > 0)
                line += ", " + QByteArray::number(plan.agreedPoints) + " of " +
                        QByteArray::number(plan.samplePoints) + " sample points agreed";
            line += "\n";
        }
        say(stdout, line);
    }
    void progress(qint64 done, qint64 total) override
    {
        if (showsBar())
            m_bar.update(done, total);
    }
    void runFinished(qint64 count, qint64, qint64, bool wasStopped) override
    {
        // Taken off the terminal before runScan() writes its closing messages.
        m_bar.hide();
        files = count;
        stopped = wasStopped;
    }

private:
    bool showsBar() const { return !m_arguments.json && !m_arguments.quiet; }
    // A line as it happens, above the bar, which is drawn again below it. A
    // reader of stdout gone stops the run at its next poll.
    void say(FILE *stream, const QByteArray &text)
    {
        // The order keeps the terminal readable: the bar goes, the line is written, then the bar
        // returns. stdout is flushed in between because it may be buffered while the bar is on
        // stderr, and the line would otherwise turn up later than the bar.
        m_bar.hide();
        write(stream, text);
        if (stream == stdout)
            CliOutput::flush();
        m_bar.show();
    }

    const CommandLine::ScanArguments &m_arguments;
    bool m_dryRun = false;
    int m_holdingFd = -1;
    ProgressBar m_bar;
};

// With the standard formats, the regular files of the folder in picture
// formats the run did not look at: worth saying, with how to include them.
qint64 otherFormatFiles(const CommandLine::ScanArguments &arguments, const ScanEngine &engine)
{
    // With formats the user chose, files left out are no surprise, so the count is 0 and both the
    // hint and its JSON object are dropped.
    return arguments.formats.isStandard() ? engine.leftOut() : 0;
}

constexpr const char *kAllFormats = "--formats all";

// The kind of failure in the JSON report, beside "load", "move" and "journal". Scripts may depend
// on these words, so changing one changes the output format.
const char *refusalKind(const ScanNews::Refusal &refusal)
{
    switch (refusal.kind) {
    case ScanNews::Refusal::FolderUnreadable:
        return "folder";
    case ScanNews::Refusal::FolderBusy:
        return "folderBusy";
    case ScanNews::Refusal::HoldingFolder:
        break;
    }
    return "holdingFolder";
}

// The same reason in words, used for stderr and for JSON. A busy folder is explained without an
// errno text.
QByteArray refusalReason(const ScanNews::Refusal &refusal)
{
    switch (refusal.kind) {
    case ScanNews::Refusal::FolderUnreadable:
        return "cannot read the folder: " + CliOutput::errnoText(refusal.systemError);
    case ScanNews::Refusal::FolderBusy:
        return "another run is working on the folder";
    case ScanNews::Refusal::HoldingFolder:
        break;
    }
    return "cannot make Tovix_Temp: " + CliOutput::errnoText(refusal.systemError);
}

// The folder a refusal names, after the folder as given: "" or "/Tovix_Temp".
QByteArray refusedBelow(const ScanNews::Refusal &refusal)
{
    return refusal.kind == ScanNews::Refusal::HoldingFolder
               ? QByteArray("/") + DiskName::kHoldingFolder
               : QByteArray();
}

// Builds the JSON document from the finished run and returns its text. The exit status is passed
// in, so it must be final before this is called.
QByteArray jsonReport(const CommandLine::ScanArguments &arguments, const TargetFolder &target,
                      const ScanReport &report, const ScanEngine &engine, double seconds,
                      const MoveJournal &journal, int status, qint64 otherFormats)
{
    const QByteArray &folder = target.path();
    JsonWriter json;
    ReportJson::openDocument(json, "scan", folder);
    // Asking for a plan makes the run a dry one even without the dry run option, matching the
    // policy set in runScan().
    const bool dryRun = arguments.dryRun || !arguments.planFile.isEmpty();
    json.field("dryRun", dryRun);
    ReportJson::settings(json, arguments.settings);
    json.field("files", report.started ? report.files : 0);
    // Failed moves were planned too: 8 made and 2 failed give 10.
    json.field("planned", qint64(report.moves.size() + report.moveFailures.size()));
    // In a dry run the engine's count is of moves that would be made, so 0 is written instead.
    json.field("moved", dryRun ? 0 : engine.DupCount());
    json.field("errors", engine.ErrCount());
    json.field("stopped", report.stopped);
    json.field("seconds", seconds);
    json.beginObject("decodes");
    json.field("fromStore", engine.stats().fromStore);
    json.field("fromStoreByBytes", engine.stats().knownByBytes);
    json.field("decoded", engine.stats().decoded);
    json.endObject();
    // A run number above 0 exists only for a run on record; otherwise the field is still there, as
    // null.
    if (journal.runId() > 0)
        json.field("run", journal.runId());
    else
        json.null("run");

    // The run's moves as the journal has them, whether or not it could be
    // written; a dry run's as never made.
    JournalFormat::Run run;
    // The moves are put into the journal's own form so that ReviewModel can judge them like
    // recorded ones. This works from the observer's list and not from the journal file, so the
    // report is complete even if that file could not be written.
    run.id = journal.runId();
    for (const PlannedMove &m : report.moves) {
        JournalFormat::Move move;
        // Counted from 1: the list is still empty when the first move is numbered.
        move.seq = run.moves.size() + 1;
        move.name = m.plan.name;
        move.identity = m.plan.identity;
        move.keptInHolding = m.plan.keptInHolding;
        move.keptName = m.plan.keptName;
        move.keptSize = m.plan.keptLength;
        move.agreedPoints = m.plan.agreedPoints;
        move.samplePoints = m.plan.samplePoints;
        move.state =
            dryRun ? JournalFormat::Move::State::NotMoved : JournalFormat::Move::State::Moved;
        move.heldName = m.heldName;
        move.bytesHash = m.plan.bytesHash;
        move.heldIdentity = m.heldIdentity;
        move.heldIdentity.changedNs = 0; // kept apart, as the journal keeps it
        move.heldChangedNs = m.heldIdentity.changedNs;
        run.moves.append(move);
    }
    ReviewModel model;
    // Uses the descriptor already open, so the model looks at the same folder the run worked on.
    model.openFolder(folder, target.fd());
    model.addRun(run);
    json.beginArray("moves");
    // The model was given just the one run, hence index 0.
    for (const ReviewModel::Row &row : model.rowsAt(0))
        ReportJson::journaledMove(json, model, row, dryRun);
    json.endArray();

    json.beginArray("failures");
    for (const ScanNews::LoadFailure &f : report.loadFailures)
        ReportJson::failure(json, "load", folder + '/' + f.name, f.number,
                            CliText::loadReason(f.number));
    for (const ScanNews::MoveFailure &f : report.moveFailures)
        ReportJson::failure(json, "move", folder + '/' + f.name, f.systemError,
                            CliText::moveReason(f.stage) + ": " +
                                CliOutput::errnoText(f.systemError));
    // A busy folder carries no system error of its own, so the number comes from OpenOutcome.
    for (const ScanNews::Refusal &r : report.refusals)
        ReportJson::failure(json, refusalKind(r), folder + refusedBelow(r),
                            r.kind == ScanNews::Refusal::FolderBusy ? OpenOutcome::busy().number()
                                                                    : r.systemError,
                            refusalReason(r));
    if (journal.error())
        ReportJson::failure(json, "journal", folder + "/" + DiskName::inHolding(DiskName::kJournal),
                            journal.error(),
                            "the journal could not be written: " +
                                CliOutput::errnoText(journal.error()));
    json.endArray();
    json.field("exitStatus", status);
    if (otherFormats > 0) {
        json.beginObject("otherFormats");
        json.field("files", otherFormats);
        json.field("include", kAllFormats);
        json.endObject();
    }
    json.endObject();
    return json.text();
}

} // namespace

// Runs one scan from start to exit status. Messages about trouble go to stderr first, then the
// plan is saved, the status is settled, and only then does stdout get the JSON document or the
// summary, since both depend on what came before.
int runScan(const CommandLine::ScanArguments &arguments, qint64 memoryBudget)
{
    using namespace CommandLine;
    // Absolute, as the window's field holds it: the journal records where the
    // run was. The argument's bytes as they are, checked, trimmed and opened
    // once; the run and its report go through that descriptor.
    const TargetFolder target =
        TargetFolder::open(FileSystem::real(), CliOutput::absolute(arguments.folder));
    // A status other than 0 means that the folder was refused, and the command ends before an
    // engine is set up.
    if (const int status = CliOutput::folderRefusal("scan", arguments.folder, target))
        return status;
    ScanReport observer(arguments);
    MoveJournal journal;
    ScanEngine engine(observer);
    PlanRecorder recorder;
    const bool planning = !arguments.planFile.isEmpty();
    // Starts from the engine's own policy, so that settings not touched here keep their values.
    ScanPolicy policy = engine.policy();
    policy.dryRun = arguments.dryRun || planning;
    policy.memoryBudget = memoryBudget;
    // Without this the policy's decodeCache is left as the engine had it.
    if (!arguments.noCache)
        policy.decodeCache = DecodeStore::defaultFolder();
    engine.setPolicy(policy);
    engine.addObserver(&journal);
    engine.addObserver(&observer);
    if (planning)
        engine.addObserver(&recorder);
    // Set up before the run begins, so that Ctrl-C during it asks for a stop and the report still
    // follows.
    HeadlessHost::stopOnInterrupt();

    QElapsedTimer timer;
    timer.start();
    engine.startTimer();
    engine.performRun(target);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    for (const ScanNews::Refusal &r : observer.refusals)
        write(stderr, "tovix: " + name(arguments.folder) + refusedBelow(r) + ": " +
                          refusalReason(r) + "; nothing was moved\n");
    // The journal's failure is said once; the moves themselves went ahead.
    const QByteArray journalPath = arguments.folder + "/" + DiskName::inHolding(DiskName::kJournal);
    // A journal that cannot be written does not undo the moves, but it does make the status
    // kFailures below.
    if (journal.error())
        write(stderr, "tovix: the journal " + name(journalPath) +
                          " could not be written: " + CliOutput::errnoText(journal.error()) +
                          "; this run's moves are not on record\n");

    // The box said it in the window's words; this says what it means here.
    if (observer.outOfMemory)
        write(stderr, QByteArray("tovix: out of memory: the run was ended there; the moves made "
                                 "before it stay made") +
                          (journal.error() ? "\n" : " and on record\n"));

    // Later assignments win, so the order below is the ranking: failures, then a busy folder, then
    // a stopped run. Two unreadable files followed by Ctrl-C give kStopped, not kFailures.
    int status = kDone;
    if (engine.ErrCount() > 0 || journal.error())
        status = kFailures;
    Plan plan;
    QByteArray planError;
    // A plan is made and saved only when the recorder saw the run finish. Otherwise plan stays
    // empty and no file is written.
    if (planning && recorder.finished()) {
        plan = recorder.plan(arguments.keep);
        planError = PlanDocument::save(arguments.planFile, target.fd(),
                                       PlanDocument::write(plan, arguments.leastAlikeFirst));
        if (!planError.isEmpty()) {
            write(stderr, "tovix scan: cannot write the plan " + name(arguments.planFile) + ": " +
                              planError + "\n");
            status = kFailures;
        }
    }
    if (std::any_of(
            observer.refusals.cbegin(), observer.refusals.cend(),
            [](const ScanNews::Refusal &r) { return r.kind == ScanNews::Refusal::FolderBusy; }))
        status = kFolderBusy;
    // Only SIGINT and stdout that cannot be written stop a run without a
    // window; the latter's status is runCommand's.
    if (observer.stopped)
        status = kStopped;

    const qint64 otherFormats = otherFormatFiles(arguments, engine);
    // With JSON, stdout holds this one document and nothing else, so that it can be parsed whole.
    if (arguments.json) {
        write(stdout, jsonReport(arguments, target, observer, engine, seconds, journal, status,
                                 otherFormats));
        return status;
    }
    // Quiet drops the summary and the hints; failures were already told on stderr, and the status
    // carries the result.
    if (arguments.quiet)
        return status;
    if (planning)
        write(stdout, PlanText::groups(plan, arguments.leastAlikeFirst));

    if (otherFormats > 0)
        write(stdout, QByteArray::number(otherFormats) + (otherFormats == 1 ? " file" : " files") +
                          " in other picture formats (PNG, WebP, TIFF, HEIC) " +
                          (otherFormats == 1 ? "was" : "were") + " not looked at: scan with " +
                          kAllFormats + " to include them\n");

    // Reads like "120 picture files, 7 moved, 0 errors, 3.42 s". For a dry run or a plan the same
    // count is worded "would move".
    QByteArray summary = QByteArray::number(observer.started ? observer.files : 0) +
                         " picture files, " + QByteArray::number(engine.DupCount()) +
                         (policy.dryRun ? " would move, " : " moved, ") +
                         QByteArray::number(engine.ErrCount()) + " errors, " +
                         QByteArray::number(seconds, 'f', 2) + " s";
    if (observer.stopped)
        summary += " (stopped)";
    if (journal.runId() > 0)
        summary += "; on record as run " + QByteArray::number(journal.runId());
    // The plan is named only if it was really saved, with the chosen moves out of all it holds,
    // such as "5 of 7 moves chosen".
    if (planning && recorder.finished() && planError.isEmpty())
        summary += "; plan in " + name(arguments.planFile) + ", " +
                   QByteArray::number(plan.chosenCount()) + " of " +
                   QByteArray::number(qint64(plan.moves().size())) + " moves chosen";
    if (arguments.verbose) {
        // Where the samples came from: what a second look at a folder saves.
        const ScanStats &stats = engine.stats();
        summary += "\n" + QByteArray::number(stats.fromStore) + " from the store unread, " +
                   QByteArray::number(stats.knownByBytes) +
                   " from the store after reading their bytes, " +
                   QByteArray::number(stats.decoded) + " decoded";
    }
    write(stdout, summary + "\n");
    return status;
}

} // namespace tovix
