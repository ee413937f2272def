// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/reviewmodel.h"

#include <QByteArray>

namespace tovix {

// The tovix restore command that puts one journaled move back, written for
// bash so that copying it from a terminal or a page passes the folder's and
// the name's bytes exactly: restore takes a name as those bytes, nothing else.
namespace PutBackCommand {

// One bash word for the bytes: in single quotes when every character shows
// as itself; otherwise in $'...', where each byte that would not survive
// being shown and copied (control bytes, bytes that are not UTF-8, spaces
// other than U+0020, invisible characters) is written \xHH.
QByteArray shellWord(const QByteArray &bytes);

// "tovix restore --run 3 -- FOLDER NAME": the options first, then "--", so
// that a folder or a name beginning with "-" is never taken for an option.
QByteArray command(const QByteArray &folder, qint64 run, const QByteArray &name);

// The command for a move whose file restore can take back (held in
// Tovix_Temp, or wherever a move cut short left it); empty for any other.
QByteArray forMove(const QByteArray &folder, const ReviewModel::Row &row);

} // namespace PutBackCommand

} // namespace tovix
