// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/likeness/comparesettings.h"
#include "scan/record/scanobserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <utility>

#include <sys/stat.h>

namespace tovix {

// The move journal's text: one event per line, fields separated by a tab,
// names escaped so that every byte of a name survives and no name can break a
// line. docs/journal.md documents the format for readers outside this program.
namespace JournalFormat {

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
// The held file's identity, then, when its change time is given (not 0), the
// tagged field "changed=" with it, which readers of the format before ignore.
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
// Whether a time field has that form, and nothing else.
bool isJournalTime(const QByteArray &text);

// A journal is a record anyone who can write into the folder can plant (an
// unpacked archive brings one), so a name from it is taken only when it is one
// entry of a folder: not empty, no "/", no NUL, not "." or "..", at most
// 255 bytes. Any other makes its line damaged.
bool isSingleName(const QByteArray &name);

// Run ids and move numbers above this make their line damaged, so that the
// next run's id (the last one plus 1) never overflows.
constexpr qint64 kMaxId = 999'999'999'999'999;

// What one reader keeps at most, whatever the file holds: about 300 MB of
// moves. Lines beyond are counted in droppedLines and not read.
constexpr qsizetype kMaxRuns = 100'000;
constexpr qsizetype kMaxEvents = 1'000'000; // moves and failures

// The largest colour difference a pair can have (ColourSignature::difference
// of two cells' Cb and Cr); a larger "colour=" is not known.
constexpr int kMaxColourDifference = 2 * 255;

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
    // StableHash::of64 of its bytes as the run decoded them; 0 when not recorded.
    quint64 bytesHash = 0;
    // The kept file as the run found it in the folder, and the hash of its
    // bytes; not valid, 0, when not recorded (held, or an older journal).
    FileIdentity keptIdentity;
    quint64 keptBytesHash = 0;
    // Of samplePoints, the points that agreed; -1 when not on record.
    qint64 agreedPoints = -1;
    qint64 samplePoints = 0;
    // Read by the first ticks of the run's review; each -1 when not on record.
    PairSignals pairSignals;
    State state = State::Unfinished;
    QByteArray heldName; // in the holding folder, once moved
    FileIdentity heldIdentity;
    // The held file's change time just after the move; 0 when not recorded.
    // While it is still that, nothing has written to the file since.
    qint64 heldChangedNs = 0;
    int systemError = 0;
    bool restored = false;
    QByteArray restoredAt;
};

// A move's intent from its record (seq, name, identity, kept file, digest,
// likeness), then, when recorded, the tagged fields that readers of the
// format before take for a later format's: "bytes=" the bytes' hash,
// "kept=" the kept file's device, inode, length and time, "keptbytes=" its
// bytes' hash, "strict=" and "colour=" the pair's signals.
QByteArray intentLine(qint64 run, const Move &intent);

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
    qint64 damagedLines = 0; // lines with this run's id that did not parse
};

// The run line's fields; false when it is not a whole, valid run line.
bool parseRunLine(const QByteArray &line, Run &run);

// A journal read back. Lines that do not parse (a line cut short by a crash,
// damage, a later format's lines, an event of a run or move not on record) are
// counted and skipped. Fields past the ones this version knows are ignored,
// so that a later version can add some. Runs and moves are found by index:
// time and memory grow with the lines, never with their square.
class Content
{
public:
    QList<Run> runs; // in the order they were written
    qint64 skippedLines = 0;
    qint64 droppedLines = 0; // beyond kMaxRuns or kMaxEvents: not read

    // Takes one line without its newline.
    void addLine(const QByteArray &line);
    // The newest run of that id: ids only repeat when two programs wrote at once.
    Run *findRun(qint64 id);
    const Run *findRun(qint64 id) const;
    // The newest move of that number in the newest run of that id.
    Move *findMove(qint64 run, qint64 seq);
    const Move *findMove(qint64 run, qint64 seq) const;
    qint64 lastRunId() const { return m_lastRunId; }

private:
    void damaged(Run *run);

    QHash<qint64, qsizetype> m_runIndex;                        // id → index in runs
    QHash<std::pair<qsizetype, qint64>, qsizetype> m_moveIndex; // (run index, seq) → move
    qsizetype m_events = 0;
    qint64 m_lastRunId = 0;
};

} // namespace JournalFormat

} // namespace tovix
