// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a scan through the real main window (offscreen, or on an X server
// with QT_QPA_PLATFORM=xcb) on a folder made by speed_corpus, and prints what
// the window did meanwhile: how often the slot-2 canvas, which gets a new
// picture at every pair, was repainted; the longest stall of its event loop;
// how long a click on Stop took to bring up the summary, the process's peak
// memory, and the recall and false moves against the corpus's truth file.
// The run is a cold one: its store of earlier decodes starts empty. With
// --cache, the store is the one in that folder ($XDG_CACHE_HOME/tovix) and the
// run is made on FOLDER itself, not on a copy, as a user's next run would be:
// give it a copy of its own, and run it again for a warm run.
//
// What the run showed: every 50 ms the two canvases and file names are looked
// at; how often each changed, when the first picture showed and the longest
// time slot 2 stood still. With --shots DIR, the window itself is saved there
// as a PNG every second of the run (shot-001.png, …).
//
//   window_bench FOLDER [--stop-at SECONDS] [--cache DIR] [--shots DIR]

#include "bench/benchreport.h"
#include "scan/run/scanengine.h"
#include "window/form1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace tovix;

namespace {

// The CPU time the calling thread has used.
qint64 threadCpuNs()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A stall of the event loop: where it ended, how long it was, and how much
// of it the window's thread spent working; the rest it waited, for a lock,
// the disk or a core.
struct Stall
{
    qint64 endNs;
    qint64 wallNs;
    qint64 cpuNs;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    qint64 paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The canvases and file names as the window shows them, looked at now and
// then: how often each changed, when slot 2 first showed a picture, and the
// longest time its canvas stood still after that.
struct ShownLook
{
    QWidget *canvases[2] = {};
    QLabel *captions[2] = {};
    size_t lastCanvas[2] = {};
    QString lastCaption[2];
    int canvasChanges[2] = {};
    int captionChanges[2] = {};
    int looks = 0;
    qint64 firstPictureNs = -1;
    qint64 lastChangeNs = -1;
    qint64 longestStillNs = 0;

    void lookAt(qint64 nowNs)
    {
        ++looks;
        for (int s = 0; s < 2; ++s) {
            const QImage image = canvases[s]->grab().toImage();
            const size_t sum = qHashBits(image.constBits(), size_t(image.sizeInBytes()));
            if (looks > 1 && sum != lastCanvas[s]) {
                ++canvasChanges[s];
                if (s == 1) {
                    if (firstPictureNs < 0)
                        firstPictureNs = nowNs;
                    else
                        longestStillNs = qMax(longestStillNs, nowNs - lastChangeNs);
                    lastChangeNs = nowNs;
                }
            }
            lastCanvas[s] = sum;
            const QString caption = captions[s]->text();
            if (looks > 1 && caption != lastCaption[s])
                ++captionChanges[s];
            lastCaption[s] = caption;
        }
    }
    void print(qint64 endNs) const
    {
        const qint64 still = lastChangeNs >= 0 ? qMax(longestStillNs, endNs - lastChangeNs) : -1;
        std::printf("looks=%d\ncanvas1_changes=%d\ncanvas2_changes=%d\ncaption1_changes=%d\n"
                    "caption2_changes=%d\nfirst_picture_s=%.3f\nlongest_still_s=%.3f\n",
                    looks, canvasChanges[0], canvasChanges[1], captionChanges[0], captionChanges[1],
                    inSeconds(firstPictureNs), inSeconds(still));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovix"));
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: window_bench FOLDER [--stop-at SECONDS] [--cache DIR] "
                             "[--shots DIR]\n");
        return 2;
    }
    const QString folder = QDir(args.at(1)).absolutePath();
    const qsizetype s = args.indexOf("--stop-at");
    const double stopAt = s > 0 ? args.value(s + 1).toDouble() : 0;

    const qsizetype c = args.indexOf("--cache");
    const QString cacheHome = c > 0 ? QDir(args.value(c + 1)).absolutePath() : QString();
    const qsizetype shotsAt = args.indexOf("--shots");
    const QString shots = shotsAt > 0 ? QDir(args.value(shotsAt + 1)).absolutePath() : QString();
    if (!shots.isEmpty())
        QDir().mkpath(shots);
    const QString copy = cacheHome.isEmpty() ? linkedCopy(folder, ".window-run") : folder;
    QTemporaryDir store;
    // A cold run, as the floor's and `tovix scan --no-cache`'s: the window's
    // store of earlier decodes is an empty one of its own, never the user's.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.isEmpty() ? cache.path() : cacheHome));

    Form1 form{SettingsStore(store.path())};
    form.show();
    form.findChild<QLineEdit *>("Text1")->setText(copy);
    PaintCounter canvasPaints;
    form.findChild<QWidget *>("Pic2Main")->installEventFilter(&canvasPaints);

    QElapsedTimer clock;
    qint64 stopClickNs = -1;
    qint64 summaryNs = -1;
    QString summary;

    QElapsedTimer sinceTick;
    qint64 maxStallNs = 0;
    qint64 maxStallEndNs = 0;
    qint64 maxStallCpuNs = 0;
    // Every stall over this, where it ended and how long it was: a run has
    // more than one cause of them.
    constexpr qint64 kListedStallNs = 30'000'000;
    QList<Stall> longStalls;
    qint64 cpuAtTick = 0;
    QTimer probe;
    probe.setInterval(5);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) {
            const qint64 gap = sinceTick.nsecsElapsed();
            const qint64 cpu = threadCpuNs() - cpuAtTick;
            if (gap > kListedStallNs && longStalls.size() < 100)
                longStalls.append({clock.nsecsElapsed(), gap, cpu});
            if (gap > maxStallNs) {
                maxStallNs = gap;
                maxStallCpuNs = cpu;
                maxStallEndNs = clock.nsecsElapsed();
            }
        }
        sinceTick.start();
        cpuAtTick = threadCpuNs();
    });

    // What the canvases and names showed, looked at while the run hands out
    // its events.
    ShownLook look;
    look.canvases[0] = form.findChild<QWidget *>("Pic1Main");
    look.canvases[1] = form.findChild<QWidget *>("Pic2Main");
    look.captions[0] = form.findChild<QLabel *>("Label4");
    look.captions[1] = form.findChild<QLabel *>("Label5");
    QTimer looker;
    looker.setInterval(50);
    int shotsTaken = 0;
    QObject::connect(&looker, &QTimer::timeout, [&] {
        if (summaryNs >= 0)
            return;
        look.lookAt(clock.nsecsElapsed());
        if (!shots.isEmpty() && clock.nsecsElapsed() >= qint64(shotsTaken) * 1000000000) {
            ++shotsTaken;
            form.grab().save(QStringLiteral("%1/shot-%2.png")
                                 .arg(shots)
                                 .arg(shotsTaken, 3, 10, QLatin1Char('0')));
        }
    });

    // The summary box runs its own event loop: answer it from there.
    QTimer boxCloser;
    boxCloser.setInterval(1);
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (summaryNs < 0) {
                summaryNs = clock.nsecsElapsed();
                summary = box->text();
            }
            box->accept();
        }
    });

    QTimer stopper;
    stopper.setSingleShot(true);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        stopClickNs = clock.nsecsElapsed();
        form.findChild<QPushButton *>("CmdStop")->click();
    });

    qint64 paintsBefore = 0;
    qint64 clockStartMonotonicNs = 0;
    QTimer::singleShot(0, [&] {
        probe.start();
        boxCloser.start();
        looker.start();
        if (stopAt > 0)
            stopper.start(int(stopAt * 1000));
        paintsBefore = canvasPaints.paints;
        clock.start();
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        clockStartMonotonicNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
        // The run's first stretch without events counts too: from the click.
        sinceTick.start();
        cpuAtTick = threadCpuNs();
        form.findChild<QPushButton *>("CmdStart")->click();
        form.close();
    });
    QApplication::exec();

    const double wall = inSeconds(summaryNs);
    const qint64 paints = canvasPaints.paints - paintsBefore;
    std::printf("wall_s=%.3f\ncanvas_paints=%lld\npaints_per_s=%.1f\nmax_stall_ms=%.1f\n", wall,
                paints, wall > 0 ? double(paints) / wall : 0.0, inMilliseconds(maxStallNs));
    std::printf("max_stall_ended_at_s=%.3f\nmax_stall_working_ms=%.1f\n", inSeconds(maxStallEndNs),
                inMilliseconds(maxStallCpuNs));
    // Each as "ended at s:ms:ms of it working"; the clock's start on CLOCK_MONOTONIC, to find
    // them in a profile recorded with that clock (perf record -k monotonic).
    std::printf("stalls_over_%lldms=", kListedStallNs / 1000000);
    for (qsizetype i = 0; i < longStalls.size(); ++i)
        std::printf("%s%.3f:%.1f:%.1f", i ? "," : "", inSeconds(longStalls.at(i).endNs),
                    inMilliseconds(longStalls.at(i).wallNs),
                    inMilliseconds(longStalls.at(i).cpuNs));
    std::printf("\nclock_start_monotonic_s=%.6f\n", inSeconds(clockStartMonotonicNs));
    look.print(summaryNs);
    if (stopClickNs >= 0)
        std::printf("stop_to_summary_ms=%.1f\n", inMilliseconds(summaryNs - stopClickNs));
    std::printf("summary=%s\n", qPrintable(QString(summary).replace("\r\n", " | ")));
    const qint64 files = summary.section('\t', 1, 1).section('\r', 0, 0).toLongLong();
    std::printf("files=%lld\npeak_rss_mb=%.1f\nmemory_target_mb=%.1f\n", files,
                peakResidentMegabytes(), memoryTargetMegabytes(files));
    if (stopAt <= 0 && cacheHome.isEmpty())
        printScore(QDir::cleanPath(folder) + ".truth.tsv", namesHeldIn(copy));
    if (cacheHome.isEmpty())
        removeCopy(copy);
    // As the program's exit does: the store is written once the run is done.
    ScanEngine::waitForWorkersToLeave(600000);
    return 0;
}
