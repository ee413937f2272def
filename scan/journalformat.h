#pragma once

#include "comparesettings.h"
#include "fileidentity.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>

// The move journal's text: one event per line, fields separated by a tab,
// names escaped so that every byte of a name survives and no name can break a
// line. The README documents the format for readers outside this program.
namespace JournalFormat {

constexpr const char *kFileName = ".tovix-journal";
constexpr const char *kFirstLine = "tovix-journal\t1";

// Printable ASCII and valid UTF-8 stay as they are; a backslash becomes "\\",
// tab, newline and carriage return "\t", "\n", "\r", and any other byte
// (controls, DEL, bytes that are not part of valid UTF-8) "\xHH".
QByteArray escapeName(const QByteArray &name);
// The exact bytes back; false for a malformed escape.
bool unescapeName(const QByteArray &text, QByteArray &name);

// The journal's lines.
QByteArray runLine(qint64 run, const QByteArray &utcTime, qint64 pid, const QByteArray &folder,
                   const CompareSettings &settings, qint64 files);
// `digest`, when given, follows the eleven fields (ContentDigest): a move that
// may copy the file records what a copy's bytes must be. With agreed >= 0 the
// line then ends in how alike the pair was, "agreed/samples". Readers of the
// format before either take the line without them.
QByteArray intentLine(qint64 run, qint64 seq, const QByteArray &name, const FileIdentity &identity,
                      bool keptInHolding, const QByteArray &keptName, qint64 keptSize,
                      const QByteArray &digest = {}, qint64 agreed = -1, qint64 samples = 0);
QByteArray movedLine(qint64 run, qint64 seq, const QByteArray &heldName,
                     const FileIdentity &heldIdentity);
QByteArray notMovedLine(qint64 run, qint64 seq, int systemError);
QByteArray failureLine(qint64 run, const QByteArray &name, int number);
QByteArray endLine(qint64 run, qint64 files, qint64 moved, qint64 errors, bool stopped);
QByteArray restoredLine(qint64 run, qint64 seq, const QByteArray &utcTime);

// What the journal keeps of a file: device, inode, length and modification
// time. The change time is left out, since the move itself sets it.
FileIdentity recordedIdentity(const struct stat &st);

// The time as the journal writes it: "2026-12-20T11:04:33Z".
QByteArray utcNow();

struct Move
{
    enum class State { Unfinished, Moved, NotMoved };
    qint64 seq = 0;
    QByteArray name; // in the target folder, before the move
    FileIdentity identity;
    bool keptInHolding = false;
    QByteArray keptName; // the file it was judged the same as
    qint64 keptSize = -1;
    QByteArray digest; // of its content, in hex; empty when not recorded
    // Of samplePoints, the points that agreed; -1 when not on record.
    qint64 agreedPoints = -1;
    qint64 samplePoints = 0;
    State state = State::Unfinished;
    QByteArray heldName; // in the holding folder, once moved
    FileIdentity heldIdentity;
    int systemError = 0;
    bool restored = false;
    QByteArray restoredAt;
};

struct Failure
{
    QByteArray name;
    int number = 0;
};

struct Run
{
    qint64 id = 0;
    QByteArray time;
    qint64 pid = 0;
    QByteArray folder;
    CompareSettings settings;
    qint64 files = 0;
    QList<Move> moves;
    QList<Failure> failures;
    bool ended = false;
    qint64 moved = 0;
    qint64 errors = 0;
    bool stopped = false;
};

// A journal read back. Lines that do not parse (a line cut short by a crash,
// damage, a later format's lines) are counted and skipped.
class Content
{
public:
    QList<Run> runs; // in the order they were written
    qint64 skippedLines = 0;
    // False: only the run lines are kept, enough for the next run's id,
    // so that a long journal costs a new run no memory.
    bool keepEvents = true;

    // Takes one line without its newline.
    void addLine(const QByteArray &line);
    Run *findRun(qint64 id);
    const Run *findRun(qint64 id) const;
    qint64 lastRunId() const;

private:
    qsizetype indexOfRun(qint64 id) const;
};

} // namespace JournalFormat
