// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/runrecord.h"

namespace tovix {

// Builds up the caller's RunRecord from the engine's calls: the start copies the run's settings,
// each finished move or failed load appends one entry, and the end sets the stop flag and time.
// Entries stay in call order.
void RunRecorder::runStarted(const RunStart &start)
{
    m_record.folder = start.folder;
    m_record.settings = start.settings;
    m_record.effective = effectiveSettings(start.settings);
    m_record.dryRun = start.dryRun;
    m_record.folderFound = true;
    m_record.fileCount = start.fileCount;
}

void RunRecorder::moveFinished(const MovePlan &plan, const MoveOutcome &outcome)
{
    if (!outcome.moved) {
        RunRecord::Failure failure;
        failure.kind = RunRecord::Failure::Move;
        failure.name = plan.name;
        failure.number = outcome.systemError;
        failure.stage = outcome.stage;
        m_record.failures.push_back(std::move(failure));
        return;
    }
    RunRecord::Move move;
    move.name = plan.name;
    // The name the outcome reports, not one from the plan.
    move.holdingName = outcome.finalName;
    move.sameAs = plan.keptName;
    move.sameAsInHolding = plan.keptInHolding;
    move.length = plan.length;
    move.sameAsLength = plan.keptLength;
    move.time = QDateTime::currentDateTimeUtc();
    m_record.moves.push_back(std::move(move));
}

void RunRecorder::loadFailed(const QByteArray &name, int number)
{
    // Kind is left at its default, Load, which tells this entry from a failed move's.
    RunRecord::Failure failure;
    failure.name = name;
    failure.number = number;
    m_record.failures.push_back(std::move(failure));
}

void RunRecorder::runFinished(qint64, qint64, qint64, bool stopped)
{
    // The three totals are ignored; the record's own lists hold the moves and failures.
    m_record.stopped = stopped;
    m_record.finished = QDateTime::currentDateTimeUtc();
}

} // namespace tovix
