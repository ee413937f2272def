// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The texts the window itself shows, character for character.
namespace WindowMessages {

QString idleCaption();
QString runningCaption();

} // namespace WindowMessages
