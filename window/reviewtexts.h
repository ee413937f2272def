// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/restorer.h"
#include "scan/record/reviewmodel.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace tovix {

// The review window's words for what the journal and the restore say.
namespace ReviewTexts {

QString state(MoveState state);
// What became of a put-back: "戻しました", "既に戻してあります", or why the
// file was left, in the words "tovix restore" prints.
QString outcome(const Restorer::Outcome &outcome);
// A put-back's counts: "2 件を戻しました。1 件は既に戻してありました。…"
QString putBackSummary(const Restorer::Counts &counts);
// Why こちらを残す moved nothing more: the file to keep is not the one run
// `run` judged the same. `putBack`: the moved file was put back before that
// was seen.
QString keptChanged(const QString &keptName, qint64 run, bool putBack);
QString settings(const CompareSettings &settings);
// The journal's UTC time in the desktop's local time.
QString time(const QByteArray &utcTime);
QString length(qint64 bytes);
QString share(double share);
// What came of a picture's decode: "表示できません (481)" or "640 × 480 画素";
// empty when neither is known.
QString picture(int failure, QSize naturalSize);
QString noJournal(const QString &folder);
QString cannotOpen(const QString &folder, int systemError);

// The window's own captions, for a review and a plan alike.
QString windowTitle();
QString folderCaption(const QString &folder);
QString runsCaption();
QStringList runColumns();
QString orderCaption();
// 移動した順, 似ていない順; a review adds groupedOrder().
QStringList orders();
QString groupedOrder();
QString tableName();
QString pairViewName();
QString putBack();
QString putBackRun();
QString keepOther();
QString keepOtherTip();
QString putBackUnticked();
QString close();
// "記録の 3 行は読めなかったため飛ばしました。"
QString skippedLines(qint64 lines);
// Said after a summary when the journal could not be written, with its leading space.
QString journalNotWritten(int systemError);
// What こちらを残す did after putting the moved file back.
QString swapped(const QString &keptName);
QString swapFailed(const QString &keptName, int systemError);

} // namespace ReviewTexts

} // namespace tovix
