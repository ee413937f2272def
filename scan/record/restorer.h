// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/asideremoval.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/files/folderlock.h"
#include "scan/files/openoutcome.h"
#include "scan/files/safecopy.h"
#include "scan/record/journalfile.h"
#include "scan/record/journalformat.h"
#include "scan/record/movestate.h"

#include <QByteArray>
#include <QList>

namespace tovix {

// Puts journaled moves back: the file in Tovix_Temp returns under its
// original name when it is still the file that was moved (device, inode,
// length and modification time as the journal recorded them, and its bytes'
// hash where the run recorded one) and the name is free. Nothing is ever
// replaced: a no-replace rename, else a hard link, else, across file systems,
// a flushed copy named without replacing; the name in Tovix_Temp then goes
// only from that file (AsideRemoval). Each restore is recorded in the
// journal, so it is never done twice.
//
// The journal is untrusted input (an archive unpacked into a folder brings
// its own): only entries directly in the folder and directly in its
// Tovix_Temp are touched, through the descriptors opened here, never
// following a link; a name that is not one such entry is refused whatever
// the reader let through, and a move cut short is matched by what a journal
// cannot fake, the file's device and inode, or its content's digest.
class Restorer
{
public:
    // Why a file that could have gone back was left where it is; the other
    // reasons a file stays are where it is (MoveState).
    enum class Refusal {
        None,
        NameTaken, // another file has the original name now
        BadName,   // the journal names it with a path, not an entry of the folder
        Failed,    // a file call failed; systemError says why
    };
    struct Outcome
    {
        qint64 run = 0;
        JournalFormat::Move move;
        QByteArray heldName; // where it was found in Tovix_Temp
        // Where the file is after this restore (checking only: would be), in
        // the review's words: PutBack when it went back now or was back
        // already, NotMoved when the run never took it, Unfinished for a file
        // that looks like the one a move cut short took, but nothing proves it.
        MoveState state = MoveState::Held;
        bool restored = false; // put back by this restore
        Refusal refusal = Refusal::None;
        int systemError = 0;

        // Nothing to do: back already, or never moved.
        bool settled() const
        {
            return !restored && refusal == Refusal::None &&
                   (state == MoveState::PutBack || state == MoveState::NotMoved);
        }
        bool left() const { return !restored && !settled(); }
    };
    // What a restore's summary counts: put back, back already, never moved
    // and left, each outcome in one of them.
    struct Counts
    {
        qint64 restored = 0;
        qint64 alreadyBack = 0;
        qint64 neverMoved = 0;
        qint64 left = 0;
        static Counts of(const QList<Outcome> &outcomes);
    };
    struct Selection
    {
        qint64 run = 0; // 0: the newest run that moved something
        bool all = false;
        QList<QByteArray> names; // original names, exactly these bytes; empty: every one
    };

    explicit Restorer(FileSystem &fs = FileSystem::real());
    ~Restorer();
    Restorer(const Restorer &) = delete;
    Restorer &operator=(const Restorer &) = delete;

    // Before open(): only check. The journal is read, never appended to, no
    // stale copy is removed, and nothing is put back: a move that would go
    // back comes out as restored, recorded nowhere.
    void setCheckOnly(bool checkOnly) { m_checkOnly = checkOnly; }

    // Opens the folder, its Tovix_Temp and the journal (for appending, never
    // creating Tovix_Temp): ready, busy when a run holds the folder, no
    // journal when any of them is missing, or the errno of the failure.
    OpenOutcome open(const QByteArray &folder);
    const JournalFormat::Content &journal() const { return m_content; }

    // The selected moves, newest first, each put back or left with its reason.
    // Names asked for that match no journaled move come back in `unmatched`.
    QList<Outcome> restore(const Selection &selection, QList<QByteArray> *unmatched = nullptr);
    // The run a selection takes: its own, or the newest run that moved
    // something; 0 for all runs, or when none moved anything.
    qint64 runOf(const Selection &selection) const;
    Outcome restoreOne(qint64 run, const JournalFormat::Move &move);

    // The errno of the first journal write that failed; 0 when all are recorded.
    int journalError() const { return m_journalError; }

private:
    enum class Found { Proven, LooksLike, None };

    void recordRestored(qint64 run, const JournalFormat::Move &move);
    // A check-only restore's answer: the name free, or taken.
    void wouldPutBack(const QByteArray &name, Outcome &outcome);
    // The original of an unfinished move, renamed aside in the folder.
    QByteArray findAside(const FileIdentity &identity);
    // Where an unfinished move's file is, if it moved: its numbered names in
    // Tovix_Temp are searched for the file the intent describes.
    Found findUnfinished(const JournalFormat::Move &move, QByteArray &heldName, FileIdentity &held);
    // Each sets the outcome's state, restored, refusal and systemError.
    void putBack(const QByteArray &name, const FileIdentity &expected, Outcome &outcome);
    void copyBack(const QByteArray &name, const FileIdentity &expected, Outcome &outcome);
    // Takes a name this restore made in the folder back, if it still names what it made.
    void takeBack(const QByteArray &name, const struct stat &made);
    bool statAt(int dirFd, const QByteArray &name, FileIdentity &identity);
    QByteArray hiddenName(DiskName::Use use);
    void closeAll();

    FileSystem &m_fs;
    AsideRemoval m_aside;
    SafeCopy m_copy;
    JournalFile m_journalFile;
    JournalFormat::Content m_content;
    int m_folderFd = -1;
    int m_holdingFd = -1;
    FolderLock m_lock;
    int m_journalError = 0;
    unsigned m_temporaryCounter = 0;
    bool m_checkOnly = false;
};

} // namespace tovix
