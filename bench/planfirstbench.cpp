// SPDX-License-Identifier: GPL-3.0-or-later
// The main window with 確認してから移動する on (offscreen, or on an X server
// with QT_QPA_PLATFORM=xcb), run on FOLDER itself: the time from the click on
// 開始 to the summary box (answered at once), to the plan window shown, and
// to its first screen's thumbnails all drawn (plan_filled_s, the figure to
// set beside the run's); the rows of the plan, and the
// process's peak memory. The store of earlier decodes starts empty, as
// `tovix scan --no-cache`'s run does without one. Prints key=value lines.
//
//   planfirst_bench FOLDER

#include "bench/benchreport.h"
#include "bench/planscreen.h"
#include "scan/run/scanengine.h"
#include "window/form1.h"
#include "window/reviewwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace tovix;

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovix"));
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: planfirst_bench FOLDER\n");
        return 2;
    }
    const QString folder = QDir(app.arguments().at(1)).absolutePath();
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QTemporaryDir storeDir;
    SettingsStore store(storeDir.path());
    if (!store.setPlanFirst(true)) {
        std::fprintf(stderr, "planfirst_bench: the settings store could not be written\n");
        return 1;
    }

    Form1 form{store};
    form.show();
    form.findChild<QLineEdit *>("Text1")->setText(folder);

    QElapsedTimer clock;
    qint64 summaryNs = -1;
    // The summary box runs its own event loop: answer it from there.
    QTimer boxCloser;
    boxCloser.setInterval(1);
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (summaryNs < 0)
                summaryNs = clock.nsecsElapsed();
            box->accept();
        }
    });

    qint64 openedNs = -1;
    qint64 shownNs = -1;
    qint64 filledNs = -1;
    int rows = 0;
    int result = 0;
    QTimer::singleShot(0, [&] {
        boxCloser.start();
        clock.start();
        form.findChild<QPushButton *>("CmdStart")->click();
        openedNs = clock.nsecsElapsed();
        boxCloser.stop();
        auto *plan = form.findChild<ReviewWindow *>();
        if (!plan) {
            std::fprintf(stderr, "planfirst_bench: no plan was opened\n");
            result = 1;
            QApplication::quit();
            return;
        }
        // The loader's decodes wake the loop as they come.
        const QDeadlineTimer deadline(120000);
        QTimer waker;
        waker.start(1);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (shownNs < 0 && plan->windowHandle() && plan->windowHandle()->isExposed())
                shownNs = clock.nsecsElapsed();
            if (shownNs >= 0 && planScreenFilled(*plan)) {
                filledNs = clock.nsecsElapsed();
                break;
            }
        }
        rows = plan->planModel()->rowCount();
        if (filledNs < 0) {
            std::fprintf(stderr, "planfirst_bench: the first screen's thumbnails never all came\n");
            result = 1;
        }
        plan->close();
        form.close();
        QApplication::quit();
    });
    QApplication::exec();

    std::printf("summary_s=%.4f\nplan_opened_s=%.4f\nplan_shown_s=%.4f\nplan_filled_s=%.4f\n"
                "plan_rows=%d\n",
                inSeconds(summaryNs), inSeconds(openedNs), inSeconds(shownNs), inSeconds(filledNs),
                rows);
    std::printf("peak_rss_mb=%.1f\n", peakResidentMegabytes());
    // As the program's exit does: the store is written once the run is done.
    ScanEngine::waitForWorkersToLeave(600000);
    return result;
}
