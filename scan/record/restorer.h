#pragma once

#include "scan/files/asideremoval.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/files/folderlock.h"
#include "scan/files/safecopy.h"
#include "scan/record/journalfile.h"
#include "scan/record/journalformat.h"

#include <QByteArray>
#include <QList>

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
    enum class Result {
        Restored,
        AlreadyRestored, // the journal says so
        NeverMoved,      // the move failed, or was cut short before it moved the file
        NameTaken,       // another file has the original name now
        Changed,         // the file in Tovix_Temp is not the one that was moved
        Missing,         // nothing in Tovix_Temp is the file that was moved
        // A move cut short: a file in Tovix_Temp has its length and time, but
        // neither its inode nor a recorded digest proves it is the one.
        Unproven,
        BadName, // the journal names it with a path, not an entry of the folder
        Failed,  // a file call failed; systemError says why
    };
    struct Outcome
    {
        qint64 run = 0;
        JournalFormat::Move move;
        QByteArray heldName; // where it was found in Tovix_Temp
        Result result = Result::Failed;
        int systemError = 0;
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
    // back comes out as Restored, recorded nowhere.
    void setCheckOnly(bool checkOnly) { m_checkOnly = checkOnly; }

    // Opens the folder, its Tovix_Temp and the journal (for appending, never
    // creating Tovix_Temp). Returns 0 or the errno; ENOENT when either is missing.
    int open(const QByteArray &folder);
    const JournalFormat::Content &journal() const { return m_content; }

    // The selected moves, newest first, each put back or left with its reason.
    // Names asked for that match no journaled move come back in `unmatched`.
    QList<Outcome> restore(const Selection &selection, QList<QByteArray> *unmatched = nullptr);
    Outcome restoreOne(qint64 run, const JournalFormat::Move &move);

    // The errno of the first journal write that failed; 0 when all are recorded.
    int journalError() const { return m_journalError; }

private:
    enum class Found { Proven, LooksLike, None };

    void recordRestored(qint64 run, const JournalFormat::Move &move);
    // The file's bytes against the hash the run recorded of them, when it did:
    // Restored when they match (or none is recorded), Changed when they do
    // not or the file is not `expected` as it is read, Failed when it cannot
    // be read. A file rewritten in place with its time set back keeps the
    // identity the journal can see.
    Result checkBytes(int dirFd, const QByteArray &name, const JournalFormat::Move &move,
                      const FileIdentity &expected, int &systemError);
    // A check-only restore's answer: the name free, or taken.
    Result wouldPutBack(const QByteArray &name, int &systemError);
    // The original of an unfinished move, renamed aside in the folder.
    QByteArray findAside(const FileIdentity &identity);
    // Where an unfinished move's file is, if it moved: its numbered names in
    // Tovix_Temp are searched for the file the intent describes.
    Found findUnfinished(const JournalFormat::Move &move, QByteArray &heldName, FileIdentity &held);
    Result putBack(const QByteArray &heldName, const QByteArray &name, const FileIdentity &expected,
                   int &systemError);
    Result copyBack(const QByteArray &heldName, const QByteArray &name,
                    const FileIdentity &expected, int &systemError);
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
