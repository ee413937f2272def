// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/benchreport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace tovix {

double peakResidentMegabytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KB on Linux
}

QString linkedCopy(const QString &folder, const QString &suffix)
{
    const QString copy = folder + suffix;
    QProcess::execute("rm", {"-rf", copy});
    QProcess::execute("cp", {"-al", folder, copy});
    ::sync();
    return copy;
}

void removeCopy(const QString &copy)
{
    QProcess::execute("rm", {"-rf", copy});
}

double memoryTargetMegabytes(qint64 files)
{
    // 144 samples of 4 bytes per file at the default step of 10.
    constexpr double kSampleBytes = 12 * 12 * 4;
    return 300 + double(files) * (kSampleBytes + 2048) / (1024 * 1024);
}

QSet<QString> namesHeldIn(const QString &runFolder)
{
    const QStringList names = QDir(runFolder + "/Tovix_Temp").entryList(QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

void printScore(const QString &truthFile, const QSet<QString> &moved)
{
    QFile file(truthFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QHash<QString, QStringList> groups;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() == 2)
            groups[QString::fromUtf8(cols[1])] << QString::fromUtf8(cols[0]);
    }
    qint64 surplus = 0, rightMoves = 0, falseMoves = 0, movedFiles = 0;
    for (const QStringList &members : std::as_const(groups)) {
        int gone = 0;
        for (const QString &name : members)
            gone += moved.contains(name) ? 1 : 0;
        surplus += members.size() - 1;
        // Moving all of a group's files but one is right; the last one is a false move.
        const int right = qMin(gone, int(members.size()) - 1);
        rightMoves += right;
        falseMoves += gone - right;
        movedFiles += gone;
    }
    std::printf("moved=%lld\nrecall=%.4f\nfalse_moves=%lld\n", movedFiles,
                surplus ? double(rightMoves) / double(surplus) : 1.0, falseMoves);
    // Which files moved, in a few characters, so runs through different
    // front ends can be checked for the same moves.
    QStringList names(moved.begin(), moved.end());
    names.sort();
    const QByteArray digest =
        QCryptographicHash::hash(names.join('\n').toUtf8(), QCryptographicHash::Sha1).toHex();
    std::printf("moved_digest=%s\n", digest.left(12).constData());
}

} // namespace tovix
