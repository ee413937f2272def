#include "windowmessages.h"

namespace WindowMessages {

QString idleCaption()
{
    return QStringLiteral("Tovix");
}

QString runningCaption()
{
    return QStringLiteral("Now. Pictures Checking...");
}

QString settingsNotSaved(const QString &reason)
{
    QString text = QStringLiteral("設定を保存できませんでした。");
    if (!reason.isEmpty())
        text += QStringLiteral("\r\n") + reason;
    return text;
}

} // namespace WindowMessages
