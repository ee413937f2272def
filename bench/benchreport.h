// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace tovix {

// What the speed benchmarks print about a finished run, as key=value lines.

// A count of nanoseconds in seconds and in milliseconds, for printing.
inline double inSeconds(qint64 ns)
{
    return double(ns) / 1e9;
}
inline double inMilliseconds(qint64 ns)
{
    return double(ns) / 1e6;
}

// A benchmark's "--name value" pairs after the program's name, by name; of
// a name given twice, the last.
inline QHash<QString, QString> namedOptions(const QStringList &arguments)
{
    QHash<QString, QString> options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2)
        options.insert(arguments[i], arguments[i + 1]);
    return options;
}

// The median of a benchmark's rounds.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peak resident memory of this process so far, in MB.
double peakResidentMegabytes();

// The memory a run of this many files may take at the default step: 300 MB,
// the samples, and 2 KB per file.
double memoryTargetMegabytes(qint64 files);

// A fresh copy of a corpus folder to run on, its files hard-linked (the
// corpus itself never changes): FOLDER + suffix. Made, and the last one
// removed, before anything is timed, and written to the disk then: the
// kernel's writeback of 100,000 new names would otherwise run beside the
// run, on its cores, which no user's folder asks for.
QString linkedCopy(const QString &folder, const QString &suffix);
// Removes such a copy.
void removeCopy(const QString &copy);

// The names of the files in a run folder's Tovix_Temp.
QSet<QString> namesHeldIn(const QString &runFolder);

// Prints moved, recall and false_moves: the names of the files a run moved
// against the truth file ("name<TAB>group") of the corpus; and moved_digest,
// a short digest of those names.
void printScore(const QString &truthFile, const QSet<QString> &moved);

} // namespace tovix
