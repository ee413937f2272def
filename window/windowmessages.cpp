// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/windowmessages.h"

namespace WindowMessages {

QString idleCaption()
{
    return QStringLiteral("Tovix");
}

QString runningCaption()
{
    return QStringLiteral("Now. Pictures Checking...");
}

} // namespace WindowMessages
