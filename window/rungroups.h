// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/reviewmodel.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace tovix {

// A finished run's moves seen as a plan sees them: grouped by the pairs
// judged the same (a file kept beside one that itself moved joins its
// group), the groups least alike first, and ticked as a plan's first moves
// would be, so that the moves left unticked are the ones most often wrong.
namespace RunGroups {

struct Grouping
{
    // Each move's place in the grouped order: the group's rank, then the move's.
    QHash<qint64, qint64> orderOfSeq;
    QHash<qint64, int> groupOfSeq; // from 1, in the order shown
    QSet<qint64> ticked;
};

// The pictures' sizes are read from their headers where the files are now.
Grouping of(const QList<ReviewModel::Row> &rows, int folderFd, int holdingFd);

} // namespace RunGroups

} // namespace tovix
