// SPDX-License-Identifier: GPL-3.0-or-later
// The plan window on a plan of 10,000 moves, offscreen: the time from opening
// to a first screen whose thumbnails are all drawn, then a scroll through the
// whole list a page at a time, each page painted and its thumbnails asked
// for, with the longest step (the stall a user would feel) beside the median
// step; the peak memory. Prints key=value lines.
//   planwindow_bench [MOVES]

#include "bench/benchreport.h"
#include "bench/planscreen.h"
#include "scan/files/folderlisting.h"
#include "scan/plan/plan.h"
#include "window/plantablemodel.h"
#include "window/reviewwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

using namespace tovix;

namespace {

PlanFile fileAt(const QByteArray &root, const QByteArray &name, qint64 listed)
{
    struct stat st;
    ::lstat(joinPath(root, name).constData(), &st);
    PlanFile file;
    file.name = name;
    file.listed = listed;
    file.identity = FileIdentity::of(st);
    file.bytesHash = quint64(listed) + 1;
    file.pixels = QSize(320, 240);
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int moves = argc > 1 ? atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // Small JPEGs, each pair its own picture, as a real folder's.
    std::vector<PlanFile> files;
    std::vector<PlanMove> planned;
    for (int i = 0; i < moves; ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 100 + i % 150));
        const QByteArray name = "p" + QByteArray::number(i) + ".jpg";
        const QByteArray kept = "k" + QByteArray::number(i) + ".jpg";
        image.save(QFile::decodeName(joinPath(root, name)), "JPEG");
        image.save(QFile::decodeName(joinPath(root, kept)), "JPEG");
        files.push_back(fileAt(root, kept, 2 * i));
        files.push_back(fileAt(root, name, 2 * i + 1));
        PlanMove move;
        move.kept = 2 * i;
        move.moved = 2 * i + 1;
        move.order = i + 1;
        move.agreedPoints = 116 + i % 29;
        move.samplePoints = 144;
        move.chosen = true;
        planned.push_back(move);
    }
    Plan plan;
    plan.folder = root;
    plan.fileCount = 2 * moves;
    if (!plan.build(std::move(files), std::move(planned))) {
        std::fprintf(stderr, "planwindow_bench: the plan did not build\n");
        return 1;
    }

    QTemporaryDir store;
    QElapsedTimer timer;
    timer.start();
    auto *window = new ReviewWindow(std::move(plan), SettingsStore(store.path()));
    window->resize(1100, 800);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "planwindow_bench: the window was never shown\n");
        return 1;
    }
    const double shownMs = double(timer.nsecsElapsed()) / 1e6;
    QTableView *table = window->table();
    const auto screenFilled = [&] { return planScreenFilled(*window); };
    if (!QTest::qWaitFor(screenFilled, 60000)) {
        std::fprintf(stderr, "planwindow_bench: the first screen's thumbnails never all came\n");
        return 1;
    }
    const double filledMs = double(timer.nsecsElapsed()) / 1e6;
    const double openedRss = peakResidentMegabytes();

    // A page at a time to the end, as a held Page Down does.
    QScrollBar *bar = table->verticalScrollBar();
    std::vector<double> steps;
    while (bar->value() < bar->maximum()) {
        timer.start();
        bar->setValue(bar->value() + bar->pageStep());
        table->viewport()->repaint();
        QCoreApplication::processEvents();
        steps.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(steps.begin(), steps.end());
    const double longest = steps.empty() ? 0 : steps.back();
    const double median = steps.empty() ? 0 : steps[steps.size() / 2];
    timer.start();
    const bool lastFilled = QTest::qWaitFor(screenFilled, 60000);
    const double lastFilledMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("moves=%d\nrows=%d\nwindow_shown_ms=%.1f\nfirst_screen_filled_ms=%.1f\n"
                "scroll_pages=%zu\nscroll_step_median_ms=%.2f\nscroll_step_longest_ms=%.2f\n"
                "last_screen_filled=%d\nlast_screen_filled_ms=%.1f\npeak_rss_opened_mb=%.1f\n"
                "peak_rss_mb=%.1f\n",
                moves, window->planModel()->rowCount(), shownMs, filledMs, steps.size(), median,
                longest, lastFilled ? 1 : 0, lastFilledMs, openedRss, peakResidentMegabytes());
    delete window;
    return 0;
}
