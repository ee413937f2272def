// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tovix {

// The texts a run must show, written out here character for character rather
// than taken from the engine, so a test catches a change to them.
namespace ExpectedTexts {

// The summary up to and including the tabs before its elapsed time.
QString summaryHead(qint64 count, qint64 dupCount, qint64 errCount);
// A load failure's message for a path and its number.
QString loadFailure(const QString &path, int number);

} // namespace ExpectedTexts

} // namespace tovix
