/*
 * Writes the pieces that the commands' JSON reports have in common, each into the writer the
 * caller holds. move() is built from the others: file() for both files of the pair, then
 * likeness() and systemError(). Unknown values are written as null rather than left out, so a
 * reader finds the same keys each time.
 */
#include "cli/reportjson.h"

#include "cli/clioutput.h"

#include <cstring>

namespace ReportJson {

using CliOutput::name;

void begin(JsonWriter &json, const char *command, const QByteArray &absoluteFolder)
{
    // This object stays open: the caller adds its own fields and must call endObject() itself.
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

// "was" tells which side the file was on according to the record, while "where" and "path" come
// from the place found for it now. A negative length means unknown, and a missing file has no
// path.
void file(JsonWriter &json, const char *key, const QByteArray &fileName, bool wasInHolding,
          qint64 length, const Place &now, const Whereabouts &where)
{
    json.beginObject(key);
    json.field("name", name(fileName));
    json.field("was", wasInHolding ? "holding" : "folder");
    length = now.lengthOr(length);
    if (length >= 0)
        json.field("length", length);
    else
        json.null("length");
    if (now.pixels.isValid()) {
        json.field("width", now.pixels.width());
        json.field("height", now.pixels.height());
    } else {
        json.null("width");
        json.null("height");
    }
    json.field("where", now.word());
    if (now.kind == Place::Missing)
        json.null("path");
    else
        json.field("path", name(where.path(now)));
    json.endObject();
}

void likeness(JsonWriter &json, qint64 agreed, qint64 samples)
{
    // Both numbers or neither: a count without its total would say nothing, and zero samples would
    // give a share divided by zero.
    if (agreed >= 0 && samples > 0) {
        json.field("agreedPoints", agreed);
        json.field("samplePoints", samples);
    } else {
        json.null("agreedPoints");
        json.null("samplePoints");
    }
}

void move(JsonWriter &json, qint64 run, const JournalFormat::Move &move, const Whereabouts &where)
{
    using State = JournalFormat::Move::State;
    json.beginObject();
    json.field("run", run);
    // The restored mark is tested first because it outranks the state: a move that was made and
    // later undone reads "restored", not "moved". A state that is neither Moved nor NotMoved reads
    // "unfinished".
    const char *state = move.restored                   ? "restored"
                        : move.state == State::Moved    ? "moved"
                        : move.state == State::NotMoved ? "failed"
                                                        : "unfinished";
    json.field("state", state);
    // The moved file is written as coming from the folder, whereas the kept one may have been in
    // holding already.
    file(json, "moved", move.name, false, move.identity.size, where.moved(move), where);
    file(json, "kept", move.keptName, move.keptInHolding, move.keptSize, where.kept(move), where);
    likeness(json, move.agreedPoints, move.samplePoints);
    // The error number counts just for a move that failed; for other states it is passed as 0 and
    // so becomes null.
    systemError(json, "error", move.state == State::NotMoved ? move.systemError : 0);
    json.endObject();
}

// Unlike systemError(), this takes the reason as text, so the caller can say more than the errno
// does. The number is written even when it is 0.
void failure(JsonWriter &json, const char *kind, const QByteArray &path, int number,
             const QByteArray &reason)
{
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
    json.field("reason", QByteArray(std::strerror(systemError)));
    json.endObject();
}

} // namespace ReportJson
