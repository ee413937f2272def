// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/movestage.h"
#include "scan/record/journalformat.h"

#include <QByteArray>
#include <QSize>

namespace tovix {

// The command line's own words, in English: the window keeps its Japanese
// texts, and each failure here names its number as the window's does.
namespace CliText {

// Why a file could not be used, by the number its message shows:
// "not a picture Tovix can read" for 481.
QByteArray loadReason(int number);
// The step of a move that failed: "the copy into Tovix_Temp failed".
QByteArray moveReason(MoveStage stage);
// "812 B", "75.8 KB", "227 KB", "3.4 MB" (units of 1024).
QByteArray sizeText(qint64 bytes);
// "640x480", or empty when not known.
QByteArray pixelsText(QSize size);
// "exact match only", or "tolerance 10, threshold 90, step 2".
QByteArray settingsText(const CompareSettings &settings);
// A run's counts from its summary: "120 picture files, 3 moved, 0 errors".
QByteArray runCounts(const JournalFormat::Run &run);

} // namespace CliText

} // namespace tovix
