// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/reviewmodel.h"

#include <QByteArray>

namespace tovix {

// A self-contained HTML page of the journal's runs, newest first: each moved
// file beside the file it was judged a copy of, with names, sizes and the
// run's settings. Pictures are file:// URLs of files directly in the folder
// or in its Tovix_Temp, never anywhere else; every name is HTML-escaped.
namespace ReviewPage {

// The model opened on the scanned folder as an absolute path, in bytes. Each
// run's moves newest first, or the least alike first (MoveOrder).
QByteArray render(const ReviewModel &model, bool leastAlikeFirst = false);

// The page's first line after its doctype: a file is replaced by a new page
// only when it starts with both.
constexpr const char *kStart = "<!DOCTYPE html>\n<!-- tovix review page -->\n";

// Writes the page to `path` as a new file, or over a page this program wrote
// before (a plain file of one name that starts with kStart): first under a
// temporary name beside it, flushed, then renamed into place. Never in the
// folder or its Tovix_Temp, never through a symbolic link, never over any
// other file. Returns an empty text or why it did not.
QByteArray save(const QByteArray &path, const QByteArray &folder, const QByteArray &page);

// A file:// URL of a bare name in the folder (or its Tovix_Temp); empty for a
// name that could point elsewhere ("", ".", "..", anything with a "/").
QByteArray pictureUrl(const QByteArray &folder, const QByteArray &name, bool inHolding);

} // namespace ReviewPage

} // namespace tovix
