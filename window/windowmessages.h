// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tovix {

// The texts the window itself shows, character for character.
namespace WindowMessages {

QString idleCaption();
QString runningCaption();

// The folder field's caption, its browse button, the exact-match switch.
QString folderCaption();
QString browseCaption();
QString exactMatchCaption();

// The three level scroll bars' captions.
QString toleranceCaption();
QString thresholdCaption();
QString stepCaption();

// The buttons.
QString startCaption();
QString stopCaption();
QString endCaption();

// The idle window's menu.
QString reviewAction();
QString formatsAction();
QString planFirstAction();

} // namespace WindowMessages

} // namespace tovix
