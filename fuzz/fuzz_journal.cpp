// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as a journal in Tovix_Temp, through the readers review and restore
// use and through a new run's look for its id. Besides crashes, hangs and
// sanitizer reports, a finding is a name kept that is not one folder entry,
// an id out of range, a pair's signal out of range, or a new run's id that
// is not the last run line's.

#include "fuzz/fuzzcheck.h"
#include "scan/files/diskname.h"
#include "scan/record/journalfile.h"
#include "scan/record/journalformat.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

using namespace tovix;

namespace {

// Spelt out here rather than taken from the reader, which it checks.
bool oneEntry(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

bool validId(qint64 id)
{
    return id > 0 && id <= JournalFormat::kMaxId;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    check(base().isValid(), "a temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray holding = QFile::encodeName(base().path());
    const QByteArray path = holding + "/" + DiskName::kJournal;
    {
        QFile file(QFile::decodeName(path));
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  file.write(input) == input.size(),
              "writing the input");
    }
    const int holdingFd = ::open(holding.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(holdingFd >= 0, "opening the folder");
    FileSystem &fs = FileSystem::real();

    JournalFormat::Content content;
    check(JournalFile::read(fs, holdingFd, content) == 0, "the journal is read");
    for (const JournalFormat::Run &run : content.runs) {
        check(validId(run.id), "run ids in range");
        for (const JournalFormat::Move &move : run.moves) {
            check(validId(move.seq), "move numbers in range");
            check(oneEntry(move.name), "a move's name is one entry");
            check(oneEntry(move.keptName), "a kept name is one entry");
            check(move.state != JournalFormat::Move::State::Moved || oneEntry(move.heldName),
                  "a held name is one entry");
            const PairSignals &pair = move.pairSignals;
            check(pair.strictAgreedPoints == -1 ||
                      (move.agreedPoints >= 0 && pair.strictAgreedPoints >= 0 &&
                       pair.strictAgreedPoints <= move.samplePoints),
                  "a strict count is of the move's samples");
            check(pair.colourDifference >= -1 && pair.colourDifference <= 510,
                  "a colour difference in range");
        }
        for (const JournalFormat::Failure &failure : run.failures)
            check(oneEntry(failure.name), "a failure's name is one entry");
    }
    check(content.runs.size() <= JournalFormat::kMaxRuns, "runs kept are bounded");

    // A new run reads back from the end; what it finds must be what a whole
    // read finds, as long as no line is one a reader skips for its length.
    bool shortLines = true;
    for (const QByteArray &line : input.split('\n'))
        shortLines = shortLines && line.size() <= JournalFile::kMaxLine;
    JournalFile file(fs, FlushThread::Mode::Inline);
    qint64 lastRunId = -1;
    if (file.openForNewRun(holdingFd, lastRunId) == 0) {
        check(lastRunId == 0 || validId(lastRunId), "the last run id is in range");
        if (shortLines && content.droppedLines == 0)
            check(lastRunId == (content.runs.isEmpty() ? 0 : content.runs.last().id),
                  "the new run follows the last run line");
    }
    file.close();
    ::close(holdingFd);
    return 0;
}
