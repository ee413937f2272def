// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/filenow.h"
#include "cli/jsonwriter.h"
#include "scan/likeness/comparesettings.h"
#include "scan/record/journalformat.h"
#include "scan/record/reviewmodel.h"

namespace tovix {

// The parts the three commands' JSON reports share, as docs/json.md lists
// them. Every name and path is escaped as the text output shows it.
namespace ReportJson {

constexpr const char *kSchema = "tovix/1";

// Opens the document: "schema", "command", "folder".
void openDocument(JsonWriter &json, const char *command, const QByteArray &absoluteFolder);
void settings(JsonWriter &json, const CompareSettings &settings);
// One file of a move: "name", "was", "length", "width", "height", "where", "path".
void file(JsonWriter &json, const char *key, const QByteArray &name, bool wasInHolding,
          const FileNow &now);
// A move's two files where the model finds them: "moved" and "kept".
void files(JsonWriter &json, const ReviewModel &model, const ReviewModel::Row &row);
// A journaled move: "run", "state", "moved", "kept", "agreedPoints",
// "samplePoints", "error", "now". A dry run's moves are "planned".
void journaledMove(JsonWriter &json, const ReviewModel &model, const ReviewModel::Row &row,
                   bool planned = false);
// "held", "putBack", "changed", "missing", "notMoved", "unfinished".
const char *stateWord(MoveState state);
// A failure of the command as a whole, for its report.
struct Failure
{
    const char *kind;
    QByteArray path; // absolute
    int number;
    QByteArray reason;
};

// "kind", "path", "number", "reason".
void failure(JsonWriter &json, const char *kind, const QByteArray &path, int number,
             const QByteArray &reason);
// {"number": n, "reason": "..."} for an errno, or null for 0.
void systemError(JsonWriter &json, const char *key, int systemError);
// The likeness share's two fields, null when not on record.
void likeness(JsonWriter &json, qint64 agreed, qint64 samples);

} // namespace ReportJson

} // namespace tovix
