// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/planapply.h"

#include <QString>
#include <QStringList>

namespace tovix {

// The plan window's words: its own captions, and what an apply did.
namespace PlanTexts {

// What became of one ticked move: moved, or why it was left.
QString outcome(const PlanApply::Outcome &outcome);
// "3 件を移動しました。1 件は移動しませんでした。"
QString summary(const PlanApply::Report &report);
// "12 件のうち 9 件を移動します", the ticks counted; a stopped run's plan says
// it is only part of the moves.
QString chosen(qint64 chosen, qint64 moves, bool stopped);
// Why 移動する moved nothing: the folder is no longer the one planned.
QString folderReplaced(const QString &folder);

// Under the file a move keeps, when that file moves too.
QString keptMovesToo();

QString windowTitle();
QString keepCaption();
// In KeepRule's order: bytes, pixels.
QStringList keepRules();
QString keepThis();
QString keepThisTip();
QString apply();
QString applyTip();
// The caption over a picture of the selected pair: its part, its name, and
// what its decode said.
enum class PairSide { Moves, KeptMovesToo, Stays };
QString pairCaption(PairSide side, const QString &name, const QString &picture);

} // namespace PlanTexts

} // namespace tovix
