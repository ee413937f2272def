#pragma once

// How the program names itself to the desktop: the application name, which
// is also the title of every message box (they set none of their own), the
// desktop entry and the icon. Called once, right after QApplication exists.
namespace ApplicationIdentity {

void apply();

} // namespace ApplicationIdentity
