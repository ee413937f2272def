#include "scancommand.h"

#include "clioutput.h"
#include "headlesshost.h"
#include "movejournal.h"
#include "progressbar.h"
#include "scanengine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <cstdio>

namespace {

using CliOutput::name;
using CliOutput::write;

QString jsonName(const QByteArray &bytes)
{
    return QString::fromUtf8(name(bytes));
}

// What the command line shows of a run as it happens, and keeps for its report.
class ScanReport : public ScanObserver
{
public:
    explicit ScanReport(bool json) : m_json(json), m_bar(stderr) {}

    bool started = false;
    qint64 files = 0;
    bool stopped = false;
    QJsonArray moves;
    QJsonArray moveFailures;
    QJsonArray loadFailures;

    void runStarted(const RunStart &start) override
    {
        started = true;
        files = start.fileCount;
        m_dryRun = start.dryRun;
        m_bar.start();
    }
    void moveFinished(const MovePlan &plan, const MoveOutcome &outcome) override
    {
        if (!outcome.moved) {
            moveFailures.append(QJsonObject{
                {"name", jsonName(plan.name)},
                {"errno", outcome.systemError},
                {"error", QString::fromUtf8(CliOutput::errnoText(outcome.systemError))}});
            return;
        }
        const QByteArray kept = plan.keptInHolding ? QByteArray("Tovix_Temp/") + name(plan.keptName)
                                                   : name(plan.keptName);
        moves.append(QJsonObject{
            {"name", jsonName(plan.name)},
            {"heldName", jsonName(outcome.finalName)},
            {"size", plan.identity.size},
            {"keptName", jsonName(plan.keptName)},
            {"keptInHolding", plan.keptInHolding},
            {"keptSize", plan.keptInHolding ? QJsonValue() : QJsonValue(plan.keptIdentity.size)},
        });
        if (m_json)
            return;
        m_bar.clear();
        write(stdout, QByteArray(m_dryRun ? "would move " : "moved ") + name(plan.name) +
                          " to Tovix_Temp/" + name(outcome.finalName) + ": same picture as " +
                          kept + "\n");
        std::fflush(stdout);
    }
    void loadFailed(const QByteArray &file, int number) override
    {
        loadFailures.append(QJsonObject{{"name", jsonName(file)}, {"number", number}});
    }
    void progress(qint64 done, qint64 total) override
    {
        if (!m_json)
            m_bar.update(done, total);
    }
    void runFinished(qint64 count, qint64, qint64, bool wasStopped) override
    {
        m_bar.clear();
        files = count;
        stopped = wasStopped;
    }
    void clearBar() { m_bar.clear(); }

private:
    bool m_json;
    bool m_dryRun = false;
    ProgressBar m_bar;
};

} // namespace

int runScan(const CommandLine::Arguments &arguments, qint64 memoryBudget)
{
    using namespace CommandLine;
    if (!CliOutput::folderFound("scan", arguments.folder))
        return kUsage;

    // Absolute, as the window's field holds it: the journal records where the run was.
    HeadlessHost host(QFile::decodeName(CliOutput::absolute(arguments.folder)), arguments.settings);
    ScanReport observer(arguments.json);
    if (!arguments.json)
        host.onError = [&observer](const QString &text) {
            observer.clearBar();
            write(stderr, "tovix: " + CliOutput::plainText(text) + "\n");
        };
    MoveJournal journal;
    ScanEngine engine(host);
    ScanPolicy policy = engine.policy();
    policy.dryRun = arguments.dryRun;
    policy.memoryBudget = memoryBudget;
    engine.setPolicy(policy);
    engine.addObserver(&journal);
    engine.addObserver(&observer);
    HeadlessHost::stopOnInterrupt();

    QElapsedTimer timer;
    timer.start();
    engine.startTimer();
    engine.performRun();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    // The journal's failure is said once; the moves themselves went ahead.
    const QByteArray journalPath = arguments.folder + "/Tovix_Temp/" + JournalFormat::kFileName;
    if (journal.error())
        write(stderr, "tovix: the journal " + name(journalPath) +
                          " could not be written: " + CliOutput::errnoText(journal.error()) +
                          "; this run's moves are not on record\n");

    // The box said it in the window's words; this says what it means here.
    if (engine.ranOutOfMemory())
        write(stderr, QByteArray("tovix: out of memory: the run was ended there; the moves made "
                                 "before it stay made") +
                          (journal.error() ? "\n" : " and on record\n"));

    int status = kDone;
    if (engine.ErrCount() > 0 || journal.error())
        status = kFailures;
    const auto &failures = engine.record().failures;
    if (std::any_of(failures.cbegin(), failures.cend(), [](const RunRecord::Failure &f) {
            return f.kind == RunRecord::Failure::FolderBusy;
        }))
        status = kFolderBusy;
    if (observer.stopped) // only SIGINT stops a run without a window
        status = kStopped;

    if (arguments.json) {
        QJsonObject settings{{"tolerance", arguments.settings.tolerance},
                             {"threshold", arguments.settings.threshold},
                             {"step", arguments.settings.step},
                             {"exact", arguments.settings.exactMatch()}};
        QJsonObject result{
            {"folder", jsonName(arguments.folder)},
            {"dryRun", arguments.dryRun},
            {"settings", settings},
            {"files", observer.started ? observer.files : 0},
            {"moved", engine.DupCount()},
            {"errors", engine.ErrCount()},
            {"stopped", observer.stopped},
            {"outOfMemory", engine.ranOutOfMemory()},
            {"seconds", seconds},
            {"moves", observer.moves},
            {"moveFailures", observer.moveFailures},
            {"loadFailures", observer.loadFailures},
            {"errorTexts", QJsonArray::fromStringList(host.errors)},
            {"journalRun", journal.runId() > 0 ? QJsonValue(journal.runId()) : QJsonValue()},
            {"journalError",
             journal.error() ? QJsonValue(QString::fromUtf8(CliOutput::errnoText(journal.error())))
                             : QJsonValue()},
            {"exitStatus", status},
        };
        write(stdout, QJsonDocument(result).toJson(QJsonDocument::Indented));
        return status;
    }

    QByteArray summary = QByteArray::number(observer.started ? observer.files : 0) +
                         " picture files, " + QByteArray::number(engine.DupCount()) +
                         (arguments.dryRun ? " would move, " : " moved, ") +
                         QByteArray::number(engine.ErrCount()) + " errors, " +
                         QByteArray::number(seconds, 'f', 2) + " s";
    if (observer.stopped)
        summary += " (stopped)";
    if (journal.runId() > 0)
        summary += "; on record as run " + QByteArray::number(journal.runId());
    write(stdout, summary + "\n");
    return status;
}
