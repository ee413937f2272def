// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/scanmessages.h"

#include <cerrno>
#include <cstring>

namespace tovix {

namespace ScanMessages {

namespace {
// Builds the Japanese message texts from paths, counts and error numbers, and shows nothing
// itself. The functions keep no state and share only these two constants, which are set up during
// static initialization, so another file's static initializers must not rely on them. Messages
// about a failed system call pass their errno through systemErrorText, which adds a bracketed
// reason. The closing sentence tells the user whether the run goes on or no files are moved.
const QString crlf = QStringLiteral("\r\n");
const QString goesOn = QStringLiteral("このファイルを無視して処理を続行します。");
} // namespace

QString folderNotFound()
{
    return QStringLiteral("フォルダが見つかりません");
}

QString summary(qint64 count, qint64 dupCount, qint64 errCount, float elapsedSeconds)
{
    // General form, at most seven significant digits, as a single-precision value prints.
    const QString elapsed = QString::number(double(elapsedSeconds), 'g', 7);
    // Captions of four characters carry two tabs and the longer ones carry one, so that the values
    // can start at a common tab stop.
    return QStringLiteral("処理が終了しました。") + crlf + crlf + QStringLiteral("ファイル総数\t") +
           QString::number(count) + crlf + QStringLiteral("重複ファイル数\t") +
           QString::number(dupCount) + crlf + QStringLiteral("エラー数\t\t") +
           QString::number(errCount) + crlf + crlf + QStringLiteral("処理時間\t\t") + elapsed +
           QStringLiteral("(s)");
}

QString loadFailure(const QString &path, int number)
{
    // The two known numbers have their own wording and do not show the number. Any other number is
    // appended after the closing sentence, so that an unexpected error can still be identified.
    switch (number) {
    case 481:
        return path + QStringLiteral("はファイルが壊れています｡") + crlf + goesOn;
    case 5003:
        return path + QStringLiteral("を処理できません。") + crlf + goesOn;
    default:
        return path + QStringLiteral("にて未対応のエラーが発生しました。") + crlf + goesOn +
               QStringLiteral("Error №") + QString::number(number);
    }
}

QString moveFailure(const QString &path, MoveStage stage, int systemError)
{
    QString what;
    // There is no default: a new MoveStage needs its own case here, or the message gives no stage,
    // only the system error.
    switch (stage) {
    case MoveStage::Move:
        what = QStringLiteral("Tovix_Temp へ移せませんでした。");
        break;
    case MoveStage::Copy:
        what = QStringLiteral("Tovix_Temp へのコピーに失敗しました。");
        break;
    case MoveStage::Flush:
        what = QStringLiteral("Tovix_Temp へのコピーをディスクに書き込めませんでした。");
        break;
    case MoveStage::Name:
        what = QStringLiteral("Tovix_Temp の中でファイル名を付けられませんでした。");
        break;
    case MoveStage::DeleteSource:
        what = QStringLiteral("元のファイルを削除できませんでした。");
        break;
    case MoveStage::SourceChanged:
        what = QStringLiteral("移動の途中で元のファイルが書き換えられました。");
        break;
    case MoveStage::SourceVanished:
        what = QStringLiteral("移動の途中で元のファイルがなくなりました。");
        break;
    }
    // The bracketed reason follows the stage's sentence on the same line. It is added whatever the
    // stage, so systemError is printed even for a source that changed or vanished.
    return path + QStringLiteral("を移動できません。") + crlf + what +
           systemErrorText(systemError) + crlf +
           QStringLiteral("ファイルは元の場所に残し、処理を続行します。");
}

// Speaks for the whole folder rather than one file: unlike moveFailure, it ends by saying that
// files will not be moved.
QString holdingFolderFailure(const QString &holdingPath, int systemError)
{
    return holdingPath + QStringLiteral("を作成できません。") + crlf +
           systemErrorText(systemError) + crlf + QStringLiteral("ファイルは移動しません。");
}

QString folderUnreadable(const QString &folderPath, int systemError)
{
    return folderPath + QStringLiteral("を読み取れません。") + crlf + systemErrorText(systemError) +
           crlf + QStringLiteral("ファイルは移動しません。");
}

QString folderBusy(const QString &folderPath)
{
    return folderPath + QStringLiteral("は他の Tovix が処理中です。") + crlf +
           QStringLiteral("しばらくしてからやり直してください。");
}

QString outOfMemory()
{
    return QStringLiteral("メモリが足りないため、処理を中止しました。") + crlf +
           QStringLiteral("ここまでに移動したファイルは Tovix_Temp に残っています。");
}

QString systemErrorText(int systemError)
{
    QString text;
    switch (systemError) {
    case ENOSPC:
        text = QStringLiteral("ディスクの空き容量が足りません");
        break;
    case EDQUOT:
        text = QStringLiteral("ディスクの使用量の上限に達しました");
        break;
    // Both give the same words; the errno printed after the text still tells them apart.
    case EACCES:
    case EPERM:
        text = QStringLiteral("アクセスが拒否されました");
        break;
    case EROFS:
        text = QStringLiteral("読み取り専用の場所です");
        break;
    case ENOENT:
        text = QStringLiteral("ファイルが見つかりません");
        break;
    case EIO:
        text = QStringLiteral("入出力エラーが発生しました");
        break;
    case ENAMETOOLONG:
        text = QStringLiteral("ファイル名が長すぎます");
        break;
    case EEXIST:
        text = QStringLiteral("同じ名前のものが既にあります");
        break;
    case ENOTDIR:
        text = QStringLiteral("同じ名前のフォルダではないものがあります");
        break;
    case EBUSY:
    case ETXTBSY:
        text = QStringLiteral("ファイルが使用中です");
        break;
    default:
        // strerror answers in the C library's current locale, so this text need not be Japanese.
        // The conversion copies it at once, before another strerror call can reuse the buffer.
        text = QString::fromLocal8Bit(std::strerror(systemError));
        break;
    }
    // On Linux, ENOSPC gives （ディスクの空き容量が足りません、errno 28）.
    return QStringLiteral("（") + text + QStringLiteral("、errno ") + QString::number(systemError) +
           QStringLiteral("）");
}

} // namespace ScanMessages

} // namespace tovix
