// SPDX-License-Identifier: GPL-3.0-or-later
// The review window on a run of 10,000 moves, offscreen: the time from
// opening to a first screen whose thumbnails are all drawn, the journal's
// read beside it (the floor), and the peak memory. Prints key=value lines.
//   review_bench [MOVES]

#include "bench/benchreport.h"
#include "scan/files/folderlisting.h"
#include "scan/record/journalformat.h"
#include "scan/record/reviewmodel.h"
#include "window/reviewtablemodel.h"
#include "window/reviewwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>

using namespace tovix;

// Builds a throwaway folder holding the end state of a finished run: one picture of each pair in
// place, the other already in Tovix_Temp, and a journal written line by line to match. The same
// folder is then read twice, first by a bare ReviewModel and then by the window, so the two times
// can be compared. Pictures and journal must be complete on disk before either reading starts.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int moves = argc > 1 ? atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ::mkdir(joinPath(root, "Tovix_Temp").constData(), 0755);
    // Small JPEGs, each its own picture, as thumbnails of a real folder.
    QByteArray journal = QByteArray(JournalFormat::kFirstLine) + '\n';
    journal += JournalFormat::runLine(1, "2026-01-02T03:04:05Z", 1, root, {}, 2 * moves) + '\n';
    for (int i = 0; i < moves; ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        // The remainders keep hue within 0–359 and brightness within 100–249: i = 400 gives hue 40
        // and brightness 200.
        image.fill(QColor::fromHsv(i % 360, 200, 100 + i % 150));
        const QByteArray name = "p" + QByteArray::number(i) + ".jpg";
        const QByteArray kept = "k" + QByteArray::number(i) + ".jpg";
        image.save(QFile::decodeName(joinPath(root, "Tovix_Temp/" + name)), "JPEG");
        image.save(QFile::decodeName(joinPath(root, kept)), "JPEG");
        struct stat st;
        ::lstat(joinPath(root, "Tovix_Temp/" + name).constData(), &st);
        // Taken from the file just saved, so the identity in both journal lines matches what is on
        // disk.
        const FileIdentity id = JournalFormat::recordedIdentity(st);
        journal +=
            JournalFormat::intentLine(1, i + 1, name, id, false, kept, id.size, {}, 990, 1000) +
            '\n';
        journal += JournalFormat::movedLine(1, i + 1, name, id) + '\n';
    }
    QFile file(QFile::decodeName(joinPath(root, "Tovix_Temp/.tovix-journal")));
    file.open(QIODevice::WriteOnly);
    file.write(journal);
    // Closing flushes buffered bytes; the model opens the journal by path next.
    file.close();

    QElapsedTimer timer;
    timer.start();
    {
        // The inner scope destroys this model before the clock is read and before the window
        // opens.
        ReviewModel model;
        model.open(root);
        model.rows(1);
    }
    const double modelMs = double(timer.nsecsElapsed()) / 1e6;

    // Restarts from zero; the shown and filled times both count from here, so the second includes
    // the first.
    timer.start();
    ReviewWindow *window = ReviewWindow::open(root);
    window->resize(1100, 800);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "review_bench: the window was never shown\n");
        return 1;
    }
    const double shownMs = double(timer.nsecsElapsed()) / 1e6;
    QTableView *table = window->table();
    // Row indices start at 0, so a bottom row of 9 means 10 visible rows.
    const int visible = table->rowAt(table->viewport()->height() - 1) + 1;
    // qWaitFor keeps processing events between checks, letting thumbnails arrive, and gives up
    // after a minute.
    const bool filled = QTest::qWaitFor(
        [&] {
            for (int r = 0; r < visible; ++r)
                for (int c = 0; c < 2; ++c)
                    if (window->tableModel()->index(r, c).data(Qt::DecorationRole).isNull())
                        return false;
            return true;
        },
        60000);
    const double filledMs = double(timer.nsecsElapsed()) / 1e6;
    if (!filled) {
        std::fprintf(stderr, "review_bench: the first screen's thumbnails never all came\n");
        return 1;
    }
    std::printf("moves=%d\nvisible_rows=%d\nmodel_read_ms=%.1f\nwindow_shown_ms=%.1f\n"
                "first_screen_filled_ms=%.1f\npeak_rss_mb=%.1f\n",
                moves, visible, modelMs, shownMs, filledMs, peakResidentMegabytes());
    // The widget has to go before app, which is destroyed on return.
    delete window;
    return 0;
}
