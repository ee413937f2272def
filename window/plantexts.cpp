// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plantexts.h"

#include "window/reviewtexts.h"
#include "window/scanmessages.h"

#include <QFile>

namespace tovix {

namespace PlanTexts {

// Words the results of applying a plan, and the captions of the window that shows it, in Japanese.
// Nothing is stored here: a text depends on the arguments alone, so calls may come in any order.
// outcome() explains a single move and summary() counts over the whole report; a result without a
// sentence of its own ends at the general failure text with its system error. System errors are
// worded by ScanMessages and a journal error by ReviewTexts, so the wording is shared with the
// review.
QString outcome(const PlanApply::Outcome &outcome)
{
    using PlanApply::Result;
    switch (outcome.result) {
    case Result::Moved:
        return QStringLiteral("Tovix_Temp/%1 へ移動しました")
            .arg(QFile::decodeName(outcome.heldName));
    case Result::Changed:
        return QStringLiteral("確認の後に変更されたため、移動しませんでした");
    case Result::KeptChanged:
        return QStringLiteral("同じと判定したファイルが変更されたため、移動しませんでした");
    case Result::Missing:
        return QStringLiteral("見つからないため、移動しませんでした");
    case Result::Unchecked:
        return QStringLiteral("変更がないか確かめられないため、移動しませんでした");
    case Result::Unreadable:
        return QStringLiteral("読めないため、移動しませんでした: ") +
               ScanMessages::systemErrorText(outcome.systemError);
    case Result::Failed:
        break;
    }
    return QStringLiteral("移動できませんでした: ") +
           ScanMessages::systemErrorText(outcome.systemError);
}

QString summary(const PlanApply::Report &report)
{
    const qint64 moved = report.count(PlanApply::Result::Moved);
    // Whatever did not move counts as left, for any reason: 4 outcomes with 3 moved give 1, and at
    // 0 the second sentence is dropped.
    const qint64 left = qint64(report.outcomes.size()) - moved;
    QString text = QStringLiteral("%1 件を移動しました。").arg(moved);
    if (left > 0)
        text += QStringLiteral("%1 件は移動しませんでした (理由は結果の欄に)。").arg(left);
    // Independent of the counts, so it is added even when all the files moved.
    if (report.journalError)
        text += ReviewTexts::journalNotWritten(report.journalError);
    return text;
}

QString chosen(qint64 chosen, qint64 moves, bool stopped)
{
    // The total fills %1 and the ticked count %2, the reverse of the parameter order: chosen = 9
    // and moves = 12 read "12 件のうち 9 件".
    const QString text = QStringLiteral("%1 件のうち %2 件を移動します。").arg(moves).arg(chosen);
    return stopped ? QStringLiteral("中止したため、途中までの移動です。") + text : text;
}

QString folderReplaced(const QString &folder)
{
    return QStringLiteral("対象フォルダ %1 は確認の後に別のフォルダに置き換えられたため、"
                          "何も移動しませんでした。")
        .arg(folder);
}

QString keptMovesToo()
{
    return QStringLiteral("(このファイルも移動します)");
}

QString windowTitle()
{
    return QStringLiteral("移動する前の確認 - Tovix");
}

QString keepCaption()
{
    return QStringLiteral("残すファイル");
}

QStringList keepRules()
{
    return {QStringLiteral("サイズの小さい方を移す"), QStringLiteral("画素数の多い方を残す")};
}

QString keepThis()
{
    return QStringLiteral("これを残す");
}

QString keepThisTip()
{
    return QStringLiteral("選んだファイルをグループに残し、残すはずだったファイルを移します");
}

QString apply()
{
    return QStringLiteral("移動する");
}

QString applyTip()
{
    return QStringLiteral("チェックした移動だけを行います");
}

QString pairCaption(PairSide side, const QString &name, const QString &picture)
{
    // Stays is the default wording; the other two sides replace it below.
    QString part = QStringLiteral("残す: ");
    if (side == PairSide::Moves)
        part = QStringLiteral("移動する: ");
    else if (side == PairSide::KeptMovesToo)
        part = QStringLiteral("同じと判定 (これも移動): ");
    // Joined with + rather than arg(), so a percent sign in a file name stays as it is.
    return part + name + QLatin1Char('\n') + picture;
}

} // namespace PlanTexts

} // namespace tovix
