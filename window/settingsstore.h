// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tovix {

// What the window takes from the store when it loads.
struct StoredSettings
{
    QString objectFolder; // the text for Text1
    int itti = 0;         // the value for ChkItti: 0, 1 or 2
    // The window's 「PNG・WebP・TIFF・HEIC も調べる」: all formats, not the standard three.
    bool moreFormats = false;
};

// The per-user settings store: one INI file per application name ("Tovix",
// "Pellam") in one folder under the XDG configuration home, read and written
// with QSettings. Every value is text and comes back exactly as written.
// Each call opens the files afresh, so entries written by another program
// in the meantime are seen and kept. Tests hand in a temporary folder.
class SettingsStore
{
public:
    explicit SettingsStore(const QString &directory = defaultDirectory());

    // The load steps: the hand-over marker, then the folder (this program's own
    // or the one handed over), then the switch. Writes only the marker reset
    // after a hand-over. A store that cannot be read gives the defaults.
    StoredSettings load();
    // The unload steps: "Object Folder" and "Itti", and "More Formats" "1"
    // when the choice is on; off, that entry is taken out, so the file holds
    // what it would without the choice. False when the write failed;
    // errorText() then says why, naming the file.
    bool save(const QString &folderText, int itti, bool moreFormats = false);
    QString errorText() const { return m_error; }

    // The window's own choices, each written as soon as it is made: whether
    // 開始 shows the plan before anything moves ("Plan First"), and which
    // file of a group the plan keeps ("Keep": bytes or pixels).
    bool planFirst();
    bool setPlanFirst(bool on);
    QString keepRule();
    bool setKeepRule(const QString &rule);
    // The values of "Keep".
    static const QString KeepBytes;
    static const QString KeepPixels;

    QString directory() const { return m_directory; }
    // The INI file of one application, "Tovix" or "Pellam".
    QString filePath(const QString &application) const;
    // $XDG_CONFIG_HOME/SharedSettings, ~/.config/SharedSettings by default.
    static QString defaultDirectory();

private:
    QString ownText(const QString &key, const QString &fallback);
    bool writeOwn(const QString &key, const QString &value);

    QString m_directory;
    QString m_error;
};

} // namespace tovix
