// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real engine headless on a folder made by speed_corpus or
// scale_corpus and prints what it cost. Each mode runs on a hard-linked copy
// of the folder, so the corpus itself never changes.
//
//   speed_bench run FOLDER [--literal] [--budget SECONDS] [--stop-at SECONDS]
//   speed_bench limit FOLDER [--formats LIST]
//   speed_bench reduced FOLDER
//   speed_bench command FOLDER PROGRAM [ARGUMENT|{}]...
//
// "run" prints key=value lines: files, pairs judged, wall time, peak memory
// and the memory a run of that many files may take, the longest stall of the
// event loop, the latency of a stop, and the recall and false moves of what
// the engine reported it moved against the truth file (and whether the
// holding folder shows the same). "limit" decodes every file once onto its
// canvas on all cores: the floor no run can beat; with --formats (as tovix
// scan takes it) the files of those formats. "reduced" decodes each file of
// any format on one thread, whole and as a run does (reduced where it can).
// "command" runs another program on the copy, which "{}" names among its
// arguments (the command line's scan), and prints its wall time, its peak
// memory, its exit status and the same score. The store of earlier decodes is
// measured by bench/store-run.sh, with the program itself run as separate
// processes.
// TOVIX_BENCH_STEP sets the run's sampling step and TOVIX_BENCH_BUDGET_MB its
// samples' memory budget (derived from the machine when unset); "run" prints
// the budget and the passes the run took.

#include "bench/benchreport.h"
#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/files/folderlisting.h"
#include "scan/record/runrecord.h"
#include "scan/run/coarseclock.h"
#include "scan/run/memorybudget.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"
#include "scan/run/scanhost.h"
#include "scan/store/decodestore.h"
#include "window/eventpump.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

using namespace tovix;

namespace {

// Stands in for the window: paints canvases into a window-sized image, at
// every draw in literal mode or at most 60 times a second otherwise, and
// hands the event loop its events as the window does.
class BenchHost : public ScanHost
{
public:
    QString folder;
    bool literal = false;
    bool stop = false;
    QElapsedTimer clock;
    qint64 stopAskedNs = -1;
    qint64 summaryNs = -1;
    qint64 paints = 0;
    qint64 files = 0;

    BenchHost() : m_surface(249, 335, QImage::Format_RGB32) {}

    QByteArray folderPath() const override { return QFile::encodeName(folder); }
    void setSlotCaption(int slot, const QString &name) override { m_captions[slot - 1] = name; }
    void showCanvas(int slot, const QImage &canvas) override
    {
        m_canvases[slot - 1] = canvas;
        if (literal || coarseNowNs() - m_lastPaintNs >= 16000000)
            paint();
    }
    void yieldToEvents() override
    {
        if (literal)
            m_pump.pumpNow();
        else
            m_pump.pump();
    }
    void showSummary(const ScanNews::Summary &summary) override
    {
        paint();
        summaryNs = clock.nsecsElapsed();
        files = summary.files;
    }
    void showLoadFailure(const ScanNews::LoadFailure &) override { paint(); }
    void showMoveFailure(const ScanNews::MoveFailure &) override { paint(); }
    void showRefusal(const ScanNews::Refusal &) override { paint(); }
    void showOutOfMemory() override { paint(); }
    CompareSettings compareSettings() const override { return settings; }
    CompareSettings settings;
    bool stopRequested() const override { return stop; }

private:
    void paint()
    {
        QPainter painter(&m_surface);
        painter.drawImage(QRect(8, 8, 113, 113), m_canvases[0]);
        painter.drawImage(QRect(128, 8, 113, 113), m_canvases[1]);
        painter.drawText(QRect(8, 128, 113, 17), Qt::AlignCenter, m_captions[0]);
        painter.drawText(QRect(128, 128, 113, 17), Qt::AlignCenter, m_captions[1]);
        ++paints;
        m_lastPaintNs = coarseNowNs();
    }

    QImage m_surface;
    QImage m_canvases[2];
    QString m_captions[2];
    EventPump m_pump;
    qint64 m_lastPaintNs = 0;
};

// The names of the files the run's own record says it moved.
QSet<QString> movedNames(const RunRecord &record)
{
    QSet<QString> names;
    for (const RunRecord::Move &move : record.moves)
        names.insert(QFile::decodeName(move.name));
    return names;
}

int run(const QString &folder, bool literal, double budget, double stopAt)
{
    const QString copy = linkedCopy(folder, ".run");
    BenchHost host;
    host.folder = copy;
    host.literal = literal;
    ScanEngine engine(host);
    ScanPolicy policy = literal ? ScanPolicy::literal() : ScanPolicy();
    if (qEnvironmentVariableIsSet("TOVIX_BENCH_THREADS"))
        policy.decodeThreads = qEnvironmentVariableIntValue("TOVIX_BENCH_THREADS");
    // The sampling step, and the samples' memory budget in MB (derived when unset).
    if (qEnvironmentVariableIsSet("TOVIX_BENCH_STEP"))
        host.settings.step = qEnvironmentVariableIntValue("TOVIX_BENCH_STEP");
    if (qEnvironmentVariableIsSet("TOVIX_BENCH_BUDGET_MB"))
        policy.memoryBudget = qint64(qEnvironmentVariableIntValue("TOVIX_BENCH_BUDGET_MB")) << 20;
    const qint64 memoryBudget =
        policy.memoryBudget > 0
            ? policy.memoryBudget
            : MemoryBudget::derived(policy.decodeThreads < 0 ? QThread::idealThreadCount()
                                                             : policy.decodeThreads);
    engine.setPolicy(policy);

    // The event loop's longest stall, seen by a timer that should fire every 5 ms.
    QElapsedTimer sinceTick;
    qint64 maxStallNs = 0;
    qint64 stallEndNs = 0;
    QTimer probe;
    probe.setInterval(5);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceTick.isValid() && sinceTick.nsecsElapsed() > maxStallNs) {
            maxStallNs = sinceTick.nsecsElapsed();
            stallEndNs = host.clock.nsecsElapsed();
        }
        sinceTick.start();
    });
    QTimer stopper;
    stopper.setSingleShot(true);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        host.stop = true;
        host.stopAskedNs = host.clock.nsecsElapsed();
    });

    QTimer::singleShot(0, [&] {
        probe.start();
        if (stopAt > 0)
            stopper.start(int(stopAt * 1000));
        else if (budget > 0)
            stopper.start(int(budget * 1000));
        host.clock.start();
        engine.startTimer();
        engine.performRun();
        QGuiApplication::quit();
    });
    QGuiApplication::exec();

    const double wall = inSeconds(host.summaryNs);
    const ScanStats &stats = engine.stats();
    // What the run's own thread spent: listing, judging pairs, moves, painting.
    struct rusage own;
    getrusage(RUSAGE_THREAD, &own);
    std::printf("run_thread_cpu_s=%.3f\n",
                double(own.ru_utime.tv_sec) + double(own.ru_utime.tv_usec) / 1e6 +
                    double(own.ru_stime.tv_sec) + double(own.ru_stime.tv_usec) / 1e6);
    const qint64 files = host.files;
    std::printf("mode=%s\nfiles=%lld\npairs_judged=%lld\ndraws=%lld\nwall_s=%.3f\n",
                literal ? "literal" : "fast", files, stats.pairsJudged, stats.draws, wall);
    std::printf("step=%d\nmemory_budget_mb=%.0f\npasses=%d\n", host.settings.step,
                double(memoryBudget) / 1048576.0, engine.passes());
    std::printf("per_pair_us=%.3f\npeak_rss_mb=%.1f\nmemory_target_mb=%.1f\nmax_stall_ms=%.1f\n"
                "max_stall_ended_at_s=%.3f\npaints=%lld\n",
                stats.pairsJudged ? wall * 1e6 / double(stats.pairsJudged) : 0.0,
                peakResidentMegabytes(), memoryTargetMegabytes(files), inMilliseconds(maxStallNs),
                inSeconds(stallEndNs), host.paints);
    if (host.stopAskedNs >= 0)
        std::printf("stopped_at_s=%.3f\nstop_latency_ms=%.1f\n", inSeconds(host.stopAskedNs),
                    inMilliseconds(host.summaryNs - host.stopAskedNs));
    if (budget <= 0 && stopAt <= 0) {
        const QSet<QString> moved = movedNames(engine.record());
        printScore(QDir::cleanPath(folder) + ".truth.tsv", moved);
        // The corpora hold no name twice, so the holding folder keeps every name.
        std::printf("holding_folder_agrees=%d\n", namesHeldIn(copy) == moved ? 1 : 0);
    }
    removeCopy(copy);
    return 0;
}

// Every listed file decoded once onto its canvas on all cores: the floor a
// run's decoding cannot go below. Its wall time; decodeNs sums the decodes.
double decodeFloor(const QString &folder, size_t &files, qint64 &decodeNsTotal,
                   PictureFormats formats = {})
{
    std::vector<QByteArray> paths;
    for (const ListedFile &file :
         listImageFiles(FileSystem::real(), QFile::encodeName(folder), formats))
        paths.push_back(joinPath(QFile::encodeName(folder), file.name));
    const PictureDecoder decoder(FileSystem::real(), formats);
    QElapsedTimer timer;
    timer.start();
    std::atomic<qint64> decodeNs{0};
    QtConcurrent::blockingMap(paths, [&](const QByteArray &path) {
        QElapsedTimer one;
        one.start();
        decoder.decodeCanvas(path, PicSlots::kCanvasSide);
        decodeNs += one.nsecsElapsed();
    });
    files = paths.size();
    decodeNsTotal = decodeNs;
    return inSeconds(timer.nsecsElapsed());
}

int limit(const QString &folder, PictureFormats formats)
{
    size_t files = 0;
    qint64 decodeNs = 0;
    const double wall = decodeFloor(folder, files, decodeNs, formats);
    std::printf("files=%zu\nthreads=%d\nlimit_s=%.3f\ndecode_cpu_s=%.3f\nper_decode_ms=%.2f\n",
                files, QThreadPool::globalInstance()->maxThreadCount(), wall, inSeconds(decodeNs),
                files == 0 ? 0.0 : inMilliseconds(decodeNs) / double(files));
    return 0;
}

// Each file's bytes decoded onto the canvas on this one thread, whole and as
// a run decodes it (reduced where the format allows), in turn: what the
// reduced decode saves, per file.
int reduced(const QString &folder)
{
    const PictureFormats formats = PictureFormats::all();
    std::vector<QByteArray> contents;
    for (const ListedFile &file :
         listImageFiles(FileSystem::real(), QFile::encodeName(folder), formats)) {
        QFile f(QFile::decodeName(joinPath(QFile::encodeName(folder), file.name)));
        if (f.open(QIODevice::ReadOnly))
            contents.push_back(f.readAll());
    }
    qint64 wholeNs = 0;
    qint64 reducedNs = 0;
    for (const QByteArray &content : contents) {
        for (const bool reduce : {false, true}) {
            QElapsedTimer one;
            one.start();
            const DecodeResult decoded = PictureDecoder::decodeBytes(
                content, reduce ? 2 * PicSlots::kCanvasSide : 0, formats);
            if (decoded.ok)
                stretchToCanvas(decoded.image, PicSlots::kCanvasSide);
            (reduce ? reducedNs : wholeNs) += one.nsecsElapsed();
        }
    }
    const double n = double(qMax<size_t>(contents.size(), 1));
    std::printf("files=%zu\nwhole_ms=%.2f\nreduced_ms=%.2f\nreduced_over_whole=%.3f\n",
                contents.size(), inMilliseconds(wholeNs) / n, inMilliseconds(reducedNs) / n,
                wholeNs ? double(reducedNs) / double(wholeNs) : 0.0);
    return 0;
}

// Runs another program on a hard-linked copy of the folder ("{}" in its
// arguments stands for the copy) and reports its wall time and peak memory
// from the kernel's account of that one child, and what it moved.
int command(const QString &folder, const QStringList &commandLine)
{
    const QString copy = linkedCopy(folder, ".run");
    std::vector<QByteArray> words;
    for (QString word : commandLine)
        words.push_back(QFile::encodeName(word.replace("{}", copy)));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    const int spawnError = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        std::fprintf(stderr, "speed_bench: cannot start %s\n", argv[0]);
        return 1;
    }
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR)
        ;
    const double wall = inSeconds(timer.nsecsElapsed());
    std::printf("wall_s=%.3f\npeak_rss_mb=%.1f\nexit_status=%d\n", wall,
                double(usage.ru_maxrss) / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    printScore(QDir::cleanPath(folder) + ".truth.tsv", namesHeldIn(copy));
    removeCopy(copy);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Headless: the captions are painted with the offscreen platform's fonts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: speed_bench run|limit FOLDER [--literal] [--budget S] [--stop-at S]\n"
                     "       speed_bench limit FOLDER [--formats LIST]\n"
                     "       speed_bench reduced FOLDER\n"
                     "       speed_bench command FOLDER PROGRAM [ARGUMENT|{}]...\n");
        return 2;
    }
    const QString folder = QDir(args.at(2)).absolutePath();
    if (args.at(1) == "limit") {
        PictureFormats formats;
        QString bad;
        const qsizetype f = args.indexOf("--formats");
        if (f > 0 && !PictureFormats::parse(args.value(f + 1), formats, bad)) {
            std::fprintf(stderr, "speed_bench: no format '%s'\n", qPrintable(bad));
            return 2;
        }
        return limit(folder, formats);
    }
    if (args.at(1) == "reduced")
        return reduced(folder);
    if (args.at(1) == "command")
        return command(folder, args.mid(3));
    const bool literal = args.contains("--literal");
    const qsizetype b = args.indexOf("--budget");
    const qsizetype s = args.indexOf("--stop-at");
    return run(folder, literal, b > 0 ? args.value(b + 1).toDouble() : 0,
               s > 0 ? args.value(s + 1).toDouble() : 0);
}
