// SPDX-License-Identifier: GPL-3.0-or-later
// What the content digest costs a move on the copy route: FileMover itself,
// its target folder and Tovix_Temp made to look like two file systems (a
// rename or link between them fails with EXDEV), on folders of hard-linked
// copies of photo-sized files, warm in the page cache as a run leaves the
// files it just decoded. Each round moves every file once with the digest
// the journal records taken first and once without it, in alternating order.
//
//   digest_bench [--files N] [--kib K] [--rounds R] [--dir FOLDER]
//
// Prints each round's time per move, the medians and their ratio.

#include "bench/benchreport.h"
#include "scan/files/filemover.h"
#include "scan/files/folderlisting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

using namespace tovix;

namespace {

// Renames and links between two folders fail as across file systems.
class TwoFileSystems : public FileSystem
{
public:
    int renameNoReplace(int a, const char *from, int b, const char *to) override
    {
        if (a != b) {
            errno = EXDEV;
            return -1;
        }
        return FileSystem::renameNoReplace(a, from, b, to);
    }
    int linkAt(int a, const char *from, int b, const char *to) override
    {
        if (a != b) {
            errno = EXDEV;
            return -1;
        }
        return FileSystem::linkAt(a, from, b, to);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QHash<QString, QString> options = namedOptions(app.arguments());
    const int files = options.value("--files", "100").toInt();
    const int kib = options.value("--kib", "3072").toInt();
    const int rounds = options.value("--rounds", "5").toInt();
    const QString base = options.value("--dir", QDir::currentPath());
    QTemporaryDir scratch(base + QStringLiteral("/digest-bench-XXXXXX"));
    const QByteArray master = QFile::encodeName(scratch.path()) + "/master";
    QDir().mkpath(QFile::decodeName(master));
    QList<QByteArray> names;
    for (int i = 0; i < files; ++i) {
        QByteArray content(qsizetype(kib) * 1024, Qt::Uninitialized);
        QRandomGenerator(uint(i)).fillRange(reinterpret_cast<quint32 *>(content.data()),
                                            content.size() / 4);
        names.append("p" + QByteArray::number(i).rightJustified(5, '0') + ".jpg");
        QFile out(QFile::decodeName(joinPath(master, names.last())));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write the master files\n");
            return 1;
        }
    }
    ::sync();

    TwoFileSystems fs;
    std::vector<double> without;
    std::vector<double> with;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool digested = (round + k) % 2 == 1;
            const QByteArray folder = QFile::encodeName(scratch.path()) + "/run-" +
                                      QByteArray::number(round) + (digested ? "-d" : "-n");
            QDir().mkpath(QFile::decodeName(folder));
            for (const QByteArray &name : names)
                ::link(joinPath(master, name).constData(), joinPath(folder, name).constData());
            FileMover mover(fs);
            if (mover.openFolders(folder) != 0) {
                std::fprintf(stderr, "cannot open %s\n", folder.constData());
                return 1;
            }
            // The first move finds the route; it is not timed.
            mover.move(names.first());
            ::sync();
            QElapsedTimer timer;
            timer.start();
            int moved = 0;
            for (qsizetype i = 1; i < names.size(); ++i) {
                if (digested && mover.digestBeforeMove(names.at(i)).isEmpty())
                    std::fprintf(stderr, "no digest for %s\n", names.at(i).constData());
                moved += mover.move(names.at(i)).moved ? 1 : 0;
            }
            const double perMove = double(timer.nsecsElapsed()) / 1e3 / std::max(moved, 1);
            (digested ? with : without).push_back(perMove);
            std::printf("round %d %-15s %.0f us per move, %d moves\n", round,
                        digested ? "with digest" : "without digest", perMove, moved);
            QDir(QFile::decodeName(folder)).removeRecursively();
        }
    }
    const double a = median(without);
    const double b = median(with);
    std::printf("files=%d kib=%d rounds=%d\n", files, kib, rounds);
    std::printf("median_without_us=%.0f median_with_us=%.0f ratio=%.3f\n", a, b, b / a);
    return 0;
}
