// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/record/journalfile.h"
#include "scan/record/scanobserver.h"

#include <QByteArray>
#include <QElapsedTimer>

namespace tovix {

// Keeps every run that moves something on record in the holding folder's
// journal: the run's settings, each move's intent (in the file before the move
// touches anything, on its way to the disk within kSyncIntervalMs) and its outcome, each
// failure with its number, the end, on the disk before the run ends. A run that
// moves nothing leaves no record, and a dry run never does.
//
// The journal never changes what the run does: when it cannot be written the
// moves still happen (each file is whole under its name in Tovix_Temp, so
// nothing is lost) and error() says why, for the command line to report.
class MoveJournal : public ScanObserver
{
public:
    explicit MoveJournal(FileSystem &fs = FileSystem::real(),
                         FlushThread::Mode flushing = FlushThread::Mode::Background)
        : m_file(fs, flushing), m_fs(fs)
    {
    }

    void runStarted(const RunStart &start) override;
    void moveStarting(const MovePlan &plan) override;
    void moveFinished(const MovePlan &plan, const MoveOutcome &outcome) override;
    void loadFailed(const QByteArray &name, int number) override;
    void runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped) override;
    // The end line's flush; the journal closes then.
    void waitUntilRecorded(const std::function<void()> &keepAlive) override;

    // The last run's journal failure, its errno; 0 when all went on record.
    // Final once waitUntilRecorded() has returned.
    int error() const { return m_error; }
    // The last run's id in the journal; 0 when it wrote none.
    qint64 runId() const { return m_runId; }

private:
    // Opened at the first move, so that a run that moves nothing leaves no trace.
    bool ensureOpen();
    // Takes up a failure the journal file met since, its flusher's too.
    bool failed();
    void write(const QByteArray &line, bool durable = false);

    static constexpr qint64 kSyncIntervalMs = 50;

    JournalFile m_file;
    FileSystem &m_fs;
    bool m_active = false;
    int m_holdingFd = -1;
    RunStart m_start;
    QByteArray m_startTime;
    QList<JournalFormat::Failure> m_pendingFailures;
    qint64 m_runId = 0;
    qint64 m_seq = 0;
    int m_error = 0;
    QElapsedTimer m_lastSync;
};

} // namespace tovix
