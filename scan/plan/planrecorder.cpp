// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plan/planrecorder.h"

#include "scan/decode/picturesize.h"
#include "scan/files/filebyteshash.h"

namespace tovix {

void PlanRecorder::runStarted(const RunStart &start)
{
    m_start = start;
    m_finished = false;
    m_files.clear();
    m_moves.clear();
    m_byName.clear();
    m_byHeldName.clear();
    m_listing.clear();
}

int PlanRecorder::fileOf(const QByteArray &name, const FileIdentity &identity, quint64 bytesHash)
{
    // As the run first found it: a file saved over during the run was judged
    // again, and a pair judged before no longer holds; apply then leaves both.
    if (const auto found = m_byName.constFind(name); found != m_byName.cend())
        return *found;
    PlanFile file;
    file.name = name;
    file.identity = identity;
    file.bytesHash = bytesHash;
    m_files.push_back(file);
    m_byName.insert(name, int(m_files.size() - 1));
    return int(m_files.size() - 1);
}

void PlanRecorder::moveFinished(const MovePlan &plan, const MoveOutcome &outcome)
{
    if (!outcome.moved)
        return;
    PlanMove move;
    move.moved = fileOf(plan.name, plan.identity, plan.bytesHash);
    if (plan.keptInHolding) {
        // Moved before in this run: known by the name it got in Tovix_Temp.
        const auto kept = m_byHeldName.constFind(plan.keptName);
        if (kept == m_byHeldName.cend())
            return;
        move.kept = *kept;
    } else {
        move.kept = fileOf(plan.keptName, plan.keptIdentity, plan.keptBytesHash);
    }
    m_byHeldName.insert(outcome.finalName, move.moved);
    move.order = qint64(m_moves.size()) + 1;
    move.agreedPoints = plan.agreedPoints;
    move.samplePoints = plan.samplePoints;
    move.pairSignals = plan.pairSignals;
    m_moves.push_back(move);
}

void PlanRecorder::runFinished(qint64 count, qint64, qint64, bool stopped)
{
    m_finished = true;
    QHash<QByteArray, qint64> position;
    for (qsizetype i = 0; i < m_listing.size(); ++i)
        position.insert(m_listing.at(i), i);
    // The folder is still the run's: the sizes and any hash the run did not
    // take are read there, of the files as the run found them.
    for (PlanFile &file : m_files) {
        file.listed = position.value(file.name, -1);
        file.pixels = PictureSize::shown(m_fs, m_start.folderFd, file.name, file.identity);
        if (file.bytesHash == 0) {
            const FileBytesHash::Read read =
                FileBytesHash::ofFile(m_fs, m_start.folderFd, file.name);
            if (read.ok && samePlannedFile(FileIdentity::of(read.st), file.identity))
                file.bytesHash = read.hash;
        }
    }
    for (PlanMove &move : m_moves) {
        const PlanFile &a = m_files[size_t(move.moved)];
        const PlanFile &b = m_files[size_t(move.kept)];
        move.identical =
            a.bytesHash != 0 && a.bytesHash == b.bytesHash && a.identity.size == b.identity.size;
    }
    m_plan = Plan();
    m_plan.folder = m_start.folder;
    struct stat st;
    if (m_fs.fstat(m_start.folderFd, &st) == 0) {
        m_plan.folderDevice = quint64(st.st_dev);
        m_plan.folderInode = quint64(st.st_ino);
    }
    m_plan.settings = m_start.settings;
    m_plan.fileCount = count;
    m_plan.stopped = stopped;
    m_plan.build(m_files, m_moves);
}

Plan PlanRecorder::plan(KeepRule rule) const
{
    Plan plan = m_plan;
    plan.setKeepRule(rule);
    return plan;
}

} // namespace tovix
