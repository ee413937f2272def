// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/plan.h"

#include <QByteArray>

namespace tovix {

// A plan as a JSON document, for `tovix scan --plan` to write and `tovix
// apply` to read (docs/plan.md). A plan file is untrusted input, like the
// journal: anyone can hand one over. It is read only up to kMaxBytes and
// kMaxMoves, every name in it must be one entry of a folder, every number in
// its range, each file the same wherever it is named, and the moves must make
// the groups the document says; any other makes the whole plan refused.
namespace PlanDocument {

constexpr const char *kSchema = "tovix-plan/1";
constexpr qint64 kMaxBytes = qint64(128) << 20;
constexpr qsizetype kMaxMoves = 100'000;

// The groups in the run's order, or least alike first (Plan::groupsLeastAlikeFirst).
QByteArray write(const Plan &plan, bool leastAlikeFirst = false);

// The plan the bytes hold; an empty text when they hold one, else why not.
QByteArray read(const QByteArray &bytes, Plan &plan);

// Reads the file at `path` (not through a link, at most kMaxBytes) into
// `bytes`; an empty text, or why it could not, with the errno of a failed
// open or read.
QByteArray load(const QByteArray &path, QByteArray &bytes, int *systemError = nullptr);

// Writes the document to `path`, as a new file or over a plan written
// before, never into the Tovix_Temp of the folder open at folderFd; an empty
// text, or why not.
QByteArray save(const QByteArray &path, int folderFd, const QByteArray &document);

} // namespace PlanDocument

} // namespace tovix
