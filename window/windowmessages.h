#pragma once

#include <QString>

// The texts the window itself shows, character for character.
namespace WindowMessages {

QString idleCaption();
QString runningCaption();
// The settings could not be written when the window closed.
QString settingsNotSaved(const QString &reason);

} // namespace WindowMessages
