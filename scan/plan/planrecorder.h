// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/plan/plan.h"
#include "scan/record/scanobserver.h"

#include <QHash>

namespace tovix {

// Listens to a dry run and makes its plan: every move the run would make,
// with both files as the run found them, their pictures' sizes read from
// their headers once the run is over, while the run's folder is still open.
// A run that is not dry makes the plan of the moves it made.
class PlanRecorder : public ScanObserver
{
public:
    explicit PlanRecorder(FileSystem &fs = FileSystem::real()) : m_fs(fs) {}

    void runStarted(const RunStart &start) override;
    void filesListed(const QList<QByteArray> &names) override { m_listing = names; }
    void moveFinished(const MovePlan &plan, const MoveOutcome &outcome) override;
    void runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped) override;

    // Whether a run started and finished: a run refused as a whole never starts.
    bool finished() const { return m_finished; }
    // The plan, its groups turned by the rule and its first moves ticked.
    Plan plan(KeepRule rule = KeepRule::Bytes) const;

private:
    int fileOf(const QByteArray &name, const FileIdentity &identity, quint64 bytesHash);

    FileSystem &m_fs;
    RunStart m_start;
    QList<QByteArray> m_listing;
    bool m_finished = false;
    std::vector<PlanFile> m_files;
    std::vector<PlanMove> m_moves;
    QHash<QByteArray, int> m_byName;
    // A moved file's name in Tovix_Temp, as a later move's kept file names it.
    QHash<QByteArray, int> m_byHeldName;
    Plan m_plan;
};

} // namespace tovix
