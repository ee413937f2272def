// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/windowmessages.h"

namespace tovix {

namespace WindowMessages {

// Each function returns a QStringLiteral, whose UTF-16 data is built at compile time, so a call
// copies no characters.
QString idleCaption()
{
    return QStringLiteral("Tovix");
}

QString runningCaption()
{
    // Ends in three full stops, while reviewAction() uses the single ellipsis character; a text
    // comparison must keep them apart.
    return QStringLiteral("Now. Pictures Checking...");
}

QString folderCaption()
{
    return QStringLiteral("対象フォルダ");
}

QString browseCaption()
{
    return QStringLiteral("参照");
}

QString exactMatchCaption()
{
    return QStringLiteral("完全一致のみ");
}

QString toleranceCaption()
{
    // Reads "colour fluctuation level".
    return QStringLiteral("色揺らぎレベル");
}

QString thresholdCaption()
{
    return QStringLiteral("判定レベル");
}

QString stepCaption()
{
    return QStringLiteral("精度");
}

QString startCaption()
{
    return QStringLiteral("開始");
}

QString stopCaption()
{
    return QStringLiteral("中止");
}

QString endCaption()
{
    return QStringLiteral("終了");
}

QString reviewAction()
{
    return QStringLiteral("移動の確認…");
}

QString formatsAction()
{
    // The particle も means "also": these formats are checked in addition to others.
    return QStringLiteral("PNG・WebP・TIFF・HEIC も調べる");
}

QString planFirstAction()
{
    // Reads "move after confirming".
    return QStringLiteral("確認してから移動する");
}

} // namespace WindowMessages

} // namespace tovix
