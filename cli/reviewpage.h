#pragma once

#include "journalformat.h"

#include <QByteArray>

// A self-contained HTML page of the journal's runs, newest first: each moved
// file beside the file it was judged a copy of, with names, sizes and the
// run's settings. Pictures are file:// URLs of files directly in the folder
// or in its Tovix_Temp, never anywhere else; every name is HTML-escaped.
namespace ReviewPage {

// folder: the scanned folder as an absolute path, in bytes.
QByteArray render(const QByteArray &folder, const JournalFormat::Content &journal);

// A file:// URL of a bare name in the folder (or its Tovix_Temp); empty for a
// name that could point elsewhere ("", ".", "..", anything with a "/").
QByteArray pictureUrl(const QByteArray &folder, const QByteArray &name, bool inHolding);

} // namespace ReviewPage
