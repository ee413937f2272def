// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/expectedtexts.h"

namespace tovix {

namespace ExpectedTexts {

QString summaryHead(qint64 count, qint64 dupCount, qint64 errCount)
{
    return QStringLiteral("処理が終了しました。\r\n\r\nファイル総数\t%1\r\n重複ファイル数\t%2\r\n"
                          "エラー数\t\t%3\r\n\r\n処理時間\t\t")
        .arg(count)
        .arg(dupCount)
        .arg(errCount);
}

QString loadFailure(const QString &path, int number)
{
    const QString goesOn = QStringLiteral("\r\nこのファイルを無視して処理を続行します。");
    // Numbers without wording of their own reach the default, which puts the number after the
    // shared closing line: 7 ends in "Error №7".
    switch (number) {
    case 481:
        return path + QStringLiteral("はファイルが壊れています｡") + goesOn;
    case 5003:
        return path + QStringLiteral("を処理できません。") + goesOn;
    default:
        return path + QStringLiteral("にて未対応のエラーが発生しました。") + goesOn +
               QStringLiteral("Error №") + QString::number(number);
    }
}

} // namespace ExpectedTexts

} // namespace tovix
