// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

namespace tovix {

// Every name this program gives a file or folder on the disk, and the tests
// that recognise its own leftovers. A leftover is recognised by its exact
// form only: a name a user or another program chose is never taken for one.
namespace DiskName {

// The holding folder in the target folder, where moved files go.
constexpr const char *kHoldingFolder = "Tovix_Temp";
// The move journal, in the holding folder.
constexpr const char *kJournal = ".tovix-journal";

// A name in the holding folder, as a path from the target folder: "Tovix_Temp/name".
QByteArray inHolding(const QByteArray &name);

// "photo.jpg" → "photo (n).jpg" (n > 1; n = 1 is the name itself), kept
// within the 255-byte name limit. A taken name gets the next number, up to
// kMaxNumbered.
constexpr int kMaxNumbered = 100000;
QByteArray numbered(const QByteArray &name, int n);

// The hidden names of the mover (".tovix-<pid>-<n>.<use>") and of the restore
// (".tovix-restore-<pid>-<n>.<use>"): no picture has one and no listing
// takes one. A "part" is a copy being made, cut short when a kill leaves it;
// a file "moving" is one renamed aside before its removal (AsideRemoval).
enum class Maker { Mover, Restore };
enum class Use { Part, Moving };
QByteArray hidden(Maker maker, Use use, unsigned n);
// Exactly such a name: the maker's head, digits, "-", digits, the use.
bool isHidden(const QByteArray &name, Maker maker, Use use);

// The journal's compaction writes the new journal under
// ".tovix-journal-<pid>-<attempt>.compacting" before it replaces the old.
QByteArray journalCompacting(int attempt);

// The review page is written beside itself under
// ".<page name>.tovix-<pid>-<attempt>" (the page's name cut to 200 bytes)
// before it is renamed into place.
QByteArray pageWriting(const QByteArray &pageName, int attempt);

// The store of earlier decodes, in the user's cache folder: one file per
// picture folder, "<32 hex digits>.store" (from a hash of the folder's
// identity), written first under ".new-<pid>-<hex digits>". The store's
// clean-up removes only names of exactly these forms.
QByteArray storeFile(const QByteArray &folderKey);
bool isStoreFile(const QByteArray &name);
QByteArray storeWriting(quint64 random);
bool isStoreWriting(const QByteArray &name);

} // namespace DiskName

} // namespace tovix
