// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/reviewtexts.h"

#include "window/scanmessages.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <cstring>

namespace tovix {

namespace ReviewTexts {

// Puts the journal's and the restorer's findings, and the review window's captions, into Japanese
// text. Nothing is stored: a text is built from its arguments, with the desktop's locale applied
// to times, lengths and shares. Values that can be unknown have a form of their own, a dash for a
// negative length or share and an empty string for a picture without a size, so callers can pass
// them on unchecked. System errors are worded by ScanMessages.
QString state(MoveState state)
{
    switch (state) {
    case MoveState::Held:
        return QStringLiteral("移動済み");
    case MoveState::PutBack:
        return QStringLiteral("戻し済み");
    case MoveState::Changed:
        return QStringLiteral("移動後に変更あり");
    case MoveState::Missing:
        return QStringLiteral("見つかりません");
    case MoveState::NotMoved:
        return QStringLiteral("移動されていません");
    case MoveState::Unfinished:
        return QStringLiteral("移動の途中で中断");
    }
    return {};
}

QString outcome(const Restorer::Outcome &outcome)
{
    using Refusal = Restorer::Refusal;
    // Made a string here because the arg() calls below that fill two places at once take strings
    // only.
    const QString run = QString::number(outcome.run);
    if (outcome.restored)
        return QStringLiteral("戻しました");
    // A refusal is looked at before the state because it names the obstacle itself, such as a
    // taken name. With None, the state found has to explain why the file was left.
    switch (outcome.refusal) {
    case Refusal::None:
        break;
    case Refusal::NameTaken:
        return QStringLiteral("残しました: フォルダに同じ名前の別のファイルがあります");
    case Refusal::BadName:
        return QStringLiteral("残しました: 記録がこのフォルダのファイルではなくパスを指しています");
    case Refusal::Failed:
        return QStringLiteral("残しました: ") + ScanMessages::systemErrorText(outcome.systemError);
    }
    switch (outcome.state) {
    case MoveState::PutBack:
        return QStringLiteral("既に戻してあります");
    case MoveState::NotMoved:
        return QStringLiteral("実行 %1 はこのファイルを移動していません").arg(run);
    case MoveState::Changed:
        // Name and run go into one arg() call, which fills both places in a single pass, so a held
        // name that contains "%2" is not filled in by mistake.
        return QStringLiteral("残しました: Tovix_Temp の %1 は実行 %2 が移動したファイルでは"
                              "ありません (その後に変更されたか置き換えられました)")
            .arg(QFile::decodeName(outcome.heldName), run);
    case MoveState::Missing:
        return QStringLiteral("残しました: Tovix_Temp にもうありません");
    case MoveState::Unfinished:
        return QStringLiteral(
                   "残しました: Tovix_Temp の %1 は実行 %2 が移動したファイルに見えますが、"
                   "そうと確かめられません (そうであれば手で戻してください)")
            .arg(QFile::decodeName(outcome.heldName), run);
    // The file was still held and nothing was refused, yet it was not restored; only the system
    // error is left to tell why.
    case MoveState::Held:
        break;
    }
    return QStringLiteral("残しました: ") + ScanMessages::systemErrorText(outcome.systemError);
}

QString putBackSummary(const Restorer::Counts &counts)
{
    QString text = QStringLiteral("%1 件を戻しました。").arg(counts.restored);
    if (counts.alreadyBack > 0)
        text += QStringLiteral("%1 件は既に戻してありました。").arg(counts.alreadyBack);
    if (counts.neverMoved > 0)
        text += QStringLiteral("%1 件は移動されていませんでした。").arg(counts.neverMoved);
    // Also said with a zero when the other counts are all zero, giving "0 件を戻しました。0 件は残しました。".
    // With 2 restored and 1 already back it is left out.
    if (counts.left > 0 || counts.restored + counts.alreadyBack + counts.neverMoved == 0)
        text += QStringLiteral("%1 件は残しました。").arg(counts.left);
    return text;
}

QString keptChanged(const QString &keptName, qint64 run, bool putBack)
{
    const QString why = QStringLiteral("%1 は実行 %2 が同じと判定したファイルではありません "
                                       "(その後に変更されたか置き換えられました)")
                            .arg(keptName)
                            .arg(run);
    // Only the opening depends on putBack: it tells whether the moved file is already back in its
    // folder or nothing was changed.
    return (putBack ? QStringLiteral("戻しましたが移しませんでした: ")
                    : QStringLiteral("入れ替えませんでした: ")) +
           why;
}

QString settings(const CompareSettings &settings)
{
    // Tested first, because for an exact match the three numbers are not shown.
    if (settings.exactMatch())
        return QStringLiteral("完全一致のみ");
    return QStringLiteral("色揺らぎ %1 / 判定 %2 / 精度 %3")
        .arg(settings.tolerance)
        .arg(settings.threshold)
        .arg(settings.step);
}

QString time(const QByteArray &utcTime)
{
    // A time ending in Z is read as UTC: 15:00:00Z shows as 00:00:00 of the next day where local
    // time is nine hours ahead. Text that does not parse is shown as recorded rather than dropped.
    QDateTime when = QDateTime::fromString(QString::fromLatin1(utcTime), Qt::ISODate);
    if (!when.isValid())
        return QString::fromLatin1(utcTime);
    return QLocale().toString(when.toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString length(qint64 bytes)
{
    // Zero is a real length and is shown as "0 バイト"; only a negative one means unknown.
    if (bytes < 0)
        return QStringLiteral("—");
    return QLocale().toString(bytes) + QStringLiteral(" バイト");
}

QString share(double share)
{
    if (share < 0)
        return QStringLiteral("—");
    // The share is a fraction with one decimal kept: 114 of 144 points is 0.7917 and reads
    // "79.2%".
    return QLocale().toString(share * 100.0, 'f', 1) + QStringLiteral("%");
}

QString picture(int failure, QSize naturalSize)
{
    // A failure takes precedence over a size, so the two are never shown together.
    if (failure)
        return QStringLiteral("表示できません (%1)").arg(failure);
    // A default QSize is invalid, which stands for a size not known. The empty string lets
    // ReviewTableModel leave out the line altogether.
    if (!naturalSize.isValid())
        return {};
    return QStringLiteral("%1 × %2 画素").arg(naturalSize.width()).arg(naturalSize.height());
}

QString noJournal(const QString &folder)
{
    return folder + QStringLiteral("には移動の記録がありません。");
}

QString cannotOpen(const QString &folder, int systemError)
{
    return folder + QStringLiteral("の移動の記録を読めません。") + QStringLiteral("\r\n") +
           ScanMessages::systemErrorText(systemError);
}

QString windowTitle()
{
    return QStringLiteral("移動の確認 - Tovix");
}

QString folderCaption(const QString &folder)
{
    return QStringLiteral("対象フォルダ: ") + folder;
}

QString runsCaption()
{
    return QStringLiteral("実行の記録 (新しい順)");
}

QStringList runColumns()
{
    // The position of a title decides its column, so a new one must be put where its values are
    // shown.
    return {QStringLiteral("日時"), QStringLiteral("設定"), QStringLiteral("移動したファイル"),
            QStringLiteral("Tovix_Temp に残るファイル")};
}

QString orderCaption()
{
    return QStringLiteral("並び順");
}

QStringList orders()
{
    // The positions tell the orders apart, so the texts may be reworded but not exchanged.
    return {QStringLiteral("移動した順"), QStringLiteral("似ていない順")};
}

QString groupedOrder()
{
    return QStringLiteral("グループごと");
}

QString tableName()
{
    return QStringLiteral("移動したファイルの一覧");
}

QString pairViewName()
{
    return QStringLiteral("選んだ組の画像");
}

QString putBack()
{
    return QStringLiteral("元に戻す");
}

QString putBackRun()
{
    return QStringLiteral("この実行をすべて元に戻す");
}

QString keepOther()
{
    return QStringLiteral("こちらを残す");
}

QString keepOtherTip()
{
    return QStringLiteral("移動したファイルを戻し、同じと判定したファイルを Tovix_Temp へ移します");
}

QString putBackUnticked()
{
    return QStringLiteral("チェックのない移動を戻す");
}

QString close()
{
    return QStringLiteral("閉じる");
}

QString skippedLines(qint64 lines)
{
    return QStringLiteral("記録の %1 行は読めなかったため飛ばしました。").arg(lines);
}

QString journalNotWritten(int systemError)
{
    // Does not test for zero; PlanTexts::summary() calls it only when there is an error.
    return QStringLiteral(" 記録に書けませんでした: ") + ScanMessages::systemErrorText(systemError);
}

QString swapped(const QString &keptName)
{
    return QStringLiteral("入れ替えました: %1 を Tovix_Temp へ移しました").arg(keptName);
}

QString swapFailed(const QString &keptName, int systemError)
{
    // One arg() call for both, so a kept name that contains "%2" cannot take the place of the
    // error text.
    return QStringLiteral("戻しましたが %1 は移せませんでした: %2")
        .arg(keptName, ScanMessages::systemErrorText(systemError));
}

} // namespace ReviewTexts

} // namespace tovix
