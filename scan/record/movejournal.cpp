// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/movejournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovix {

void MoveJournal::runStarted(const RunStart &start)
{
    m_file.close();
    m_active = !start.dryRun && start.holdingFd >= 0;
    m_holdingFd = start.holdingFd;
    m_start = start;
    m_startTime = JournalFormat::utcNow();
    m_pendingFailures.clear();
    m_runId = 0;
    m_seq = 0;
    m_error = 0;
    m_lastSync.invalidate();
}

bool MoveJournal::failed()
{
    if (!m_error && m_file.isOpen())
        m_error = m_file.error();
    return m_error != 0;
}

bool MoveJournal::ensureOpen()
{
    if (!m_active || failed())
        return false;
    if (m_file.isOpen())
        return true;
    qint64 lastRunId = 0;
    if (const int err = m_file.openForNewRun(m_holdingFd, lastRunId)) {
        m_error = err;
        return false;
    }
    if (lastRunId >= JournalFormat::kMaxId) {
        // The next id would make its lines damaged: no record rather than one
        // no reader takes.
        m_file.close();
        m_error = EOVERFLOW;
        return false;
    }
    m_runId = lastRunId + 1;
    write(JournalFormat::runLine(m_runId, m_startTime, qint64(::getpid()), m_start.folder,
                                 m_start.settings, m_start.fileCount));
    for (const JournalFormat::Failure &failure : std::as_const(m_pendingFailures))
        write(JournalFormat::failureLine(m_runId, failure.name, failure.number));
    m_pendingFailures.clear();
    return !m_error;
}

void MoveJournal::write(const QByteArray &line, bool durable)
{
    if (failed())
        return;
    QByteArray text = line;
    if (!text.endsWith('\n'))
        text += '\n';
    if (const int err = m_file.append(text)) {
        m_error = err;
        return;
    }
    // Written, a line survives a killed run at once. Its flush to the disk
    // itself is asked for at most every few milliseconds while files move,
    // and made on the flusher's thread: an fsync can take tens of
    // milliseconds on a busy disk, many times the move. A power cut can then
    // cost only the record of the last moves of that window, never a file.
    if (durable && (!m_lastSync.isValid() || m_lastSync.hasExpired(kSyncIntervalMs))) {
        m_file.requestSync();
        m_lastSync.start();
    }
}

void MoveJournal::loadFailed(const QByteArray &name, int number)
{
    if (!m_active)
        return;
    if (m_file.isOpen())
        write(JournalFormat::failureLine(m_runId, name, number));
    else
        m_pendingFailures.append({name, number}); // written with the run's line, at its first move
}

void MoveJournal::moveStarting(const MovePlan &plan)
{
    if (!ensureOpen())
        return;
    JournalFormat::Move intent;
    intent.seq = ++m_seq;
    intent.name = plan.name;
    intent.identity = plan.identity;
    intent.bytesHash = plan.bytesHash;
    intent.keptInHolding = plan.keptInHolding;
    intent.keptName = plan.keptName;
    if (!plan.keptInHolding) {
        intent.keptSize = plan.keptIdentity.size;
        intent.keptIdentity = plan.keptIdentity;
        intent.keptBytesHash = plan.keptBytesHash;
    }
    intent.digest = plan.digest;
    intent.agreedPoints = plan.agreedPoints;
    intent.samplePoints = plan.samplePoints;
    intent.pairSignals = plan.pairSignals;
    write(JournalFormat::intentLine(m_runId, intent), true);
}

void MoveJournal::moveFinished(const MovePlan &, const MoveOutcome &outcome)
{
    if (!m_file.isOpen() || failed())
        return;
    if (!outcome.moved) {
        write(JournalFormat::notMovedLine(m_runId, m_seq, outcome.systemError));
        return;
    }
    // What the holding folder holds now: on the copy route a new file, whose
    // identity a restore later checks against; its change time tells a later
    // check whether its bytes need reading again.
    struct stat st;
    FileIdentity held;
    if (m_fs.statAt(m_holdingFd, outcome.finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        held = FileIdentity::of(st);
    write(JournalFormat::movedLine(m_runId, m_seq, outcome.finalName, held));
}

void MoveJournal::runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped)
{
    if (m_file.isOpen() && !failed())
        write(JournalFormat::endLine(m_runId, count, moved, errors, stopped));
    m_active = false;
    m_pendingFailures.clear();
}

void MoveJournal::waitUntilRecorded(const std::function<void()> &keepAlive)
{
    if (m_file.isOpen() && !failed())
        m_error = m_file.sync(keepAlive); // every line so far, the end line too
    m_file.close();
}

} // namespace tovix
