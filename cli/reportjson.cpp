// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/reportjson.h"

#include "cli/clioutput.h"

#include <cstring>

namespace tovix {

namespace ReportJson {

using CliOutput::name;

// Writes the shared pieces of a report onto a JsonWriter that the caller owns, in the order they
// are called. openDocument leaves its object open, so the caller adds its own fields and must end
// that object; settings, file, journaledMove and failure end what they begin. journaledMove goes
// through files to file for the two files of a move, then adds likeness and systemError to the
// same object. A value that is not known is written as null, so its key is still present.
void openDocument(JsonWriter &json, const char *command, const QByteArray &absoluteFolder)
{
    json.beginObject();
    json.field("schema", kSchema);
    json.field("command", command);
    json.field("folder", name(absoluteFolder));
}

void settings(JsonWriter &json, const CompareSettings &settings)
{
    json.beginObject("settings");
    json.field("tolerance", settings.tolerance);
    json.field("threshold", settings.threshold);
    json.field("step", settings.step);
    json.field("exact", settings.exactMatch());
    json.endObject();
}

void file(JsonWriter &json, const char *key, const QByteArray &fileName, bool wasInHolding,
          const FileNow &now)
{
    json.beginObject(key);
    json.field("name", name(fileName));
    json.field("was", wasInHolding ? "holding" : "folder");
    // Zero is a real length and stays a number; only a negative one means that the length is not
    // known.
    if (now.length >= 0)
        json.field("length", now.length);
    else
        json.null("length");
    if (now.pixels.isValid()) {
        json.field("width", now.pixels.width());
        json.field("height", now.pixels.height());
    } else {
        json.null("width");
        json.null("height");
    }
    json.field("where", now.where());
    if (now.path.isEmpty())
        json.null("path");
    else
        json.field("path", name(now.path));
    json.endObject();
}

void files(JsonWriter &json, const ReviewModel &model, const ReviewModel::Row &row)
{
    // The moved file is given as coming from the folder. The kept one may itself have been in the
    // holding folder when the two were judged, so its flag comes from the journal.
    file(json, "moved", row.move.name, false, FileNow::moved(model, row));
    file(json, "kept", row.move.keptName, row.move.keptInHolding, FileNow::kept(model, row));
}

const char *stateWord(MoveState state)
{
    // There is no default, so a compiler that checks switches can point out a new state that has
    // no word here.
    switch (state) {
    case MoveState::Held:
        return "held";
    case MoveState::PutBack:
        return "putBack";
    case MoveState::Changed:
        return "changed";
    case MoveState::Missing:
        return "missing";
    case MoveState::NotMoved:
        return "notMoved";
    case MoveState::Unfinished:
        break;
    }
    return "unfinished";
}

void likeness(JsonWriter &json, qint64 agreed, qint64 samples)
{
    // No agreement is still a result: 0 of 100 writes both numbers. With 0 samples there is
    // nothing to compare against, so both fields are null, whatever agreed holds.
    if (agreed >= 0 && samples > 0) {
        json.field("agreedPoints", agreed);
        json.field("samplePoints", samples);
    } else {
        json.null("agreedPoints");
        json.null("samplePoints");
    }
}

void journaledMove(JsonWriter &json, const ReviewModel &model, const ReviewModel::Row &row,
                   bool planned)
{
    using State = JournalFormat::Move::State;
    const JournalFormat::Move &move = row.move;
    json.beginObject();
    if (row.run > 0)
        json.field("run", row.run);
    else
        json.null("run");
    // What the journal says of it; "now" is where the model finds it.
    const char *state = planned                         ? "planned"
                        : move.restored                 ? "restored"
                        : move.state == State::Moved    ? "moved"
                        : move.state == State::NotMoved ? "failed"
                                                        : "unfinished";
    // The order of the tests matters: a move marked as restored says "restored" even if its state
    // is still Moved, and a planned one says "planned" before the journal's state is looked at.
    json.field("state", state);
    files(json, model, row);
    likeness(json, move.agreedPoints, move.samplePoints);
    // Only a move that failed passes its number on; for the others 0 is passed, which systemError
    // turns into null.
    systemError(json, "error", move.state == State::NotMoved ? move.systemError : 0);
    json.field("now", stateWord(row.state));
    json.endObject();
}

void failure(JsonWriter &json, const char *kind, const QByteArray &path, int number,
             const QByteArray &reason)
{
    // The object has no key, so this must be called inside an open array.
    json.beginObject();
    json.field("kind", kind);
    if (path.isEmpty())
        json.null("path");
    else
        json.field("path", name(path));
    json.field("number", number);
    json.field("reason", reason);
    json.endObject();
}

void systemError(JsonWriter &json, const char *key, int systemError)
{
    if (systemError == 0) {
        json.null(key);
        return;
    }
    json.beginObject(key);
    json.field("number", systemError);
    // strerror may reuse its buffer on a later call, so the text is copied into a QByteArray at
    // once.
    json.field("reason", QByteArray(std::strerror(systemError)));
    json.endObject();
}

} // namespace ReportJson

} // namespace tovix
