// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/journalformat.h"

#include <QList>

namespace tovix {

// The order review shows a run's moves in: newest first, or, with --sort
// agreement, the least alike pairs first (a move whose likeness is not on
// record first of all), newest first among equals.
namespace MoveOrder {

QList<qsizetype> shown(const JournalFormat::Run &run, bool leastAlikeFirst);

} // namespace MoveOrder

} // namespace tovix
