// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/planapply.h"

#include <QString>

// The plan window's words for what an apply did.
namespace PlanTexts {

// What became of one ticked move: moved, or why it was left.
QString outcome(const PlanApply::Outcome &outcome);
// "3 件を移動しました。1 件は移動しませんでした。"
QString summary(const PlanApply::Report &report);
// "12 件のうち 9 件を移動します", the ticks counted.
QString chosen(qint64 chosen, qint64 moves);

} // namespace PlanTexts
