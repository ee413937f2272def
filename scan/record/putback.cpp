// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/putback.h"

#include <QSet>

namespace tovix {

namespace PutBack {

// One Restorer serves the whole batch; numbers in seqs that the run does not have yield no
// outcome.
Report restore(const QByteArray &folder, qint64 run, const QList<qint64> &seqs, FileSystem &fs)
{
    Report report;
    Restorer restorer(fs);
    report.opened = restorer.open(folder);
    if (!report.opened.ready())
        return report;
    const JournalFormat::Run *journaled = restorer.journal().findRun(run);
    // opened stays ready here: an unknown run shows only as an empty outcomes list.
    if (!journaled)
        return report;
    const QSet<qint64> wanted(seqs.begin(), seqs.end());
    // A copy: each restore records itself into the journal's content.
    const QList<JournalFormat::Move> moves = journaled->moves;
    // Backwards, so that of two moves of one name the later file gets it back.
    for (qsizetype m = moves.size() - 1; m >= 0; --m)
        if (wanted.isEmpty() || wanted.contains(moves.at(m).seq))
            report.outcomes.append(restorer.restoreOne(run, moves.at(m)));
    report.journalError = restorer.journalError();
    return report;
}

} // namespace PutBack

} // namespace tovix
