// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plantexts.h"

#include "window/scanmessages.h"

#include <QFile>

namespace PlanTexts {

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
    const qint64 left = qint64(report.outcomes.size()) - moved;
    QString text = QStringLiteral("%1 件を移動しました。").arg(moved);
    if (left > 0)
        text += QStringLiteral("%1 件は移動しませんでした (理由は結果の欄に)。").arg(left);
    if (report.journalError)
        text += QStringLiteral(" 記録に書けませんでした: ") +
                ScanMessages::systemErrorText(report.journalError);
    return text;
}

QString chosen(qint64 chosen, qint64 moves)
{
    return QStringLiteral("%1 件のうち %2 件を移動します。").arg(moves).arg(chosen);
}

} // namespace PlanTexts
