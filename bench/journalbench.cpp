// SPDX-License-Identifier: GPL-3.0-or-later
// What keeping the journal costs a run: the real engine, headless, on a
// folder of copies of one small picture, so that nearly every file is moved
// and the moves dominate. Each round runs once without the journal and once
// with it, in alternating order, on fresh hard-linked copies of one master
// folder on the disk given (the journal's fsync costs nothing on tmpfs).
//
//   journal_bench [--files N] [--rounds R] [--dir FOLDER]
//
// Prints each run's wall time, then the medians, their ratio and the cost
// per move.

#include "bench/benchreport.h"
#include "scan/files/folderlisting.h"
#include "scan/record/movejournal.h"
#include "scan/run/scanengine.h"
#include "scan/run/scanhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace tovix;

namespace {

class QuietHost : public ScanHost
{
public:
    QString folder;
    QByteArray folderPath() const override { return QFile::encodeName(folder); }
    CompareSettings compareSettings() const override { return {}; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QHash<QString, QString> options = namedOptions(app.arguments());
    const int files = options.value("--files", "2000").toInt();
    const int rounds = options.value("--rounds", "5").toInt();
    const QString base = options.value("--dir", QDir::currentPath());
    QTemporaryDir scratch(base + QStringLiteral("/journal-bench-XXXXXX"));
    const QByteArray master = QFile::encodeName(scratch.path()) + "/master";
    QDir().mkpath(QFile::decodeName(master));
    QImage picture(32, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            picture.setPixel(x, y, qRgb(x * 8, y * 10, (x * y) % 256));
    const QByteArray first = master + "/p00000.bmp";
    picture.save(QFile::decodeName(first), "BMP");
    for (int i = 1; i < files; ++i) {
        // Its own inode each, as real files have; the same bytes.
        QFile::copy(QFile::decodeName(first),
                    QFile::decodeName(master + "/p" + QByteArray::number(i).rightJustified(5, '0') +
                                      ".bmp"));
    }

    std::vector<double> without;
    std::vector<double> with;
    qint64 moves = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool journaled = (round + k) % 2 == 1;
            const QByteArray folder = QFile::encodeName(scratch.path()) + "/run-" +
                                      QByteArray::number(round) + (journaled ? "-j" : "-n");
            QDir().mkpath(QFile::decodeName(folder));
            for (const QString &name : QDir(QFile::decodeName(master)).entryList(QDir::Files))
                ::link(joinPath(master, QFile::encodeName(name)).constData(),
                       joinPath(folder, QFile::encodeName(name)).constData());
            ::sync();
            QuietHost host;
            host.folder = QFile::decodeName(folder);
            ScanEngine engine(host);
            MoveJournal journal;
            if (journaled)
                engine.addObserver(&journal);
            QElapsedTimer timer;
            timer.start();
            engine.startTimer();
            engine.performRun();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            moves = engine.DupCount();
            (journaled ? with : without).push_back(seconds);
            std::printf("round %d %-15s %.3f s, %lld moves%s\n", round,
                        journaled ? "with journal" : "without journal", seconds,
                        static_cast<long long>(moves),
                        journaled && journal.error() ? " (journal failed)" : "");
            QDir(QFile::decodeName(folder)).removeRecursively();
        }
    }
    const double a = median(without);
    const double b = median(with);
    std::printf("files=%d rounds=%d moves=%lld\n", files, rounds, static_cast<long long>(moves));
    std::printf("median_without_s=%.3f median_with_s=%.3f ratio=%.2f\n", a, b, b / a);
    std::printf("per_move_without_us=%.1f per_move_journal_extra_us=%.1f\n",
                a / double(moves) * 1e6, (b - a) / double(moves) * 1e6);
    return 0;
}
