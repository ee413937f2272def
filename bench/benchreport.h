#pragma once

#include <QSet>
#include <QString>

// What the speed benchmarks print about a finished run, as key=value lines.

// The peak resident memory of this process so far, in MB.
double peakResidentMegabytes();

// The memory a run of this many files may take at the default step: 300 MB,
// the samples, and 2 KB per file.
double memoryTargetMegabytes(qint64 files);

// The names of the files in a run folder's Tovix_Temp.
QSet<QString> namesHeldIn(const QString &runFolder);

// Prints moved, recall and false_moves: the names of the files a run moved
// against the truth file ("name<TAB>group") of the corpus; and moved_digest,
// a short digest of those names.
void printScore(const QString &truthFile, const QSet<QString> &moved);
