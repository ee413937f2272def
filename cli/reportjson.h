#pragma once

#include "cli/jsonwriter.h"
#include "cli/whereabouts.h"
#include "scan/likeness/comparesettings.h"
#include "scan/record/journalformat.h"

// The parts the three commands' JSON reports share, as docs/json.md lists
// them. Every name and path is escaped as the text output shows it.
namespace ReportJson {

constexpr const char *kSchema = "tovix/1";

// Opens the document: "schema", "command", "folder".
void begin(JsonWriter &json, const char *command, const QByteArray &absoluteFolder);
void settings(JsonWriter &json, const CompareSettings &settings);
// One file of a move: "name", "was", "length", "width", "height", "where", "path".
void file(JsonWriter &json, const char *key, const QByteArray &name, bool wasInHolding,
          qint64 length, const Place &now, const Whereabouts &where);
// A journaled move: "run", "state", "moved", "kept", "agreedPoints",
// "samplePoints", "error".
void move(JsonWriter &json, qint64 run, const JournalFormat::Move &move, const Whereabouts &where);
// "kind", "path", "number", "reason".
void failure(JsonWriter &json, const char *kind, const QByteArray &path, int number,
             const QByteArray &reason);
// {"number": n, "reason": "..."} for an errno, or null for 0.
void systemError(JsonWriter &json, const char *key, int systemError);
// The likeness share's two fields, null when not on record.
void likeness(JsonWriter &json, qint64 agreed, qint64 samples);

} // namespace ReportJson
