// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QLocale;

namespace tovix {

// How the program names itself to the desktop: the application name, which
// is also the title of every message box (they set none of their own), the
// desktop entry and the icon; and Qt's own texts (the folder chooser's
// buttons, a message box's OK) in the user's language. Called once, right
// after QApplication exists.
namespace ApplicationIdentity {

void apply();

// Installs Qt's translation of its own texts for the locale, from where the
// system keeps Qt's translations; false when there is none.
bool loadQtTranslations(const QLocale &locale);

} // namespace ApplicationIdentity

} // namespace tovix
