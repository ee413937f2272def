// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/plan.h"

#include <QByteArray>

namespace tovix {

// A plan as `tovix scan --plan` prints it: each group with the file that
// stays, then each move with its tick ("[x]", "[ ]"), the moving file's size
// and pixels, and how alike its pair was; lines short of 100 columns unless
// the names are long.
namespace PlanText {

QByteArray groups(const Plan &plan, bool leastAlikeFirst);

// "114 of 144 points agreed", or "same bytes", or empty when not counted.
QByteArray likeness(const PlanMove &move);

} // namespace PlanText

} // namespace tovix
