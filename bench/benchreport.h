#pragma once

#include <QString>

// What the speed benchmarks print about a finished run, as key=value lines.

// The peak resident memory of this process so far, in MB.
double peakResidentMegabytes();

// The memory a run of this many files may take at the default step: 300 MB,
// the samples, and 2 KB per file.
double memoryTargetMegabytes(qint64 files);

// Prints moved, recall and false_moves: the files found in the run folder's
// Tovix_Temp against the truth file ("name<TAB>group") of the corpus.
void printScore(const QString &truthFile, const QString &runFolder);
