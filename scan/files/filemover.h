// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/asideremoval.h"
#include "scan/files/diskname.h"
#include "scan/files/fileidentity.h"
#include "scan/files/filesystem.h"
#include "scan/files/flushthread.h"
#include "scan/files/moveoutcome.h"
#include "scan/files/ownedfd.h"
#include "scan/files/safecopy.h"

#include <QByteArray>
#include <QSet>

#include <fcntl.h>

namespace tovix {

// Moves files of the target folder into its holding folder "Tovix_Temp".
// A move never replaces anything in the holding folder: a taken name gets a
// numbered one ("name (2).jpg"). Within one file system the move is a single
// rename that refuses to replace; across file systems the file is copied under
// a temporary name, flushed, named without replacing, and only then is the
// source removed. Whatever fails, the source stays where it was and no partial
// copy is left under a real name. A name is never removed after a check of
// the file it named: the file is renamed aside first, and only it is removed
// (AsideRemoval), so a version saved at the name meanwhile stays.
class FileMover
{
public:
    explicit FileMover(FileSystem &fs = FileSystem::real());
    ~FileMover();
    FileMover(const FileMover &) = delete;
    FileMover &operator=(const FileMover &) = delete;

    // Opens the target folder and the holding folder in it, creating the
    // holding folder when missing. Returns 0, or the errno of the failure
    // (ENOTDIR when its name is taken by something that is not a folder).
    // The folder is named relative to baseFd: a run passes "." and its one
    // open folder, so the mover acts on the folder the run listed.
    int openFolders(const QByteArray &folder, int baseFd = AT_FDCWD);

    MoveOutcome move(const QByteArray &name);

    // Before the move's intent is written: the digest of the file's content
    // (ContentDigest) when the move may copy it, for the journal; empty when
    // the route this mover takes keeps the file itself, whose device and
    // inode then tell it. The first move, whose route is not known yet, and
    // every move after one that copied, get one. A file that changes between
    // its digest and its copy is not moved (SourceChanged).
    QByteArray digestBeforeMove(const QByteArray &name);

    // A dry run: opens the target folder, and the holding folder only if it
    // exists, changing nothing; plan() then names where move() would put a
    // file, counting the names planned before it as taken.
    int openFoldersToPlan(const QByteArray &folder, int baseFd = AT_FDCWD);
    MoveOutcome plan(const QByteArray &name);

    // Removes from the holding folder the copies that a killed run left
    // unfinished: regular files named exactly ".tovix-<digits>-<digits>.part",
    // nothing else. Only under the folder's lock (FolderLock), at the start
    // of a run, so no live move's copy is taken. Returns how many went.
    int removeStaleParts();

    int folderFd() const { return m_folderFd.get(); }
    int holdingFd() const { return m_holdingFd.get(); }

private:
    enum class Outcome { Done, Taken, Unsupported, CrossDevice, Failed };

    // The target folder, and its holding folder: made when missing if
    // `create`, else left missing (a dry run's plan).
    int open(const QByteArray &folder, int baseFd, bool create);

    Outcome renameInto(const QByteArray &name, const QByteArray &target, MoveOutcome &result);
    Outcome linkInto(const QByteArray &name, const QByteArray &target, MoveOutcome &result);
    MoveOutcome copyInto(const QByteArray &name);
    // Removes what this move made in the holding folder, if it still is that file.
    void takeBack(const QByteArray &target, const struct stat &made);
    MoveOutcome takeBackCopy(MoveOutcome &result, const struct stat &copy, MoveStage stage,
                             int err);
    static MoveOutcome done(MoveOutcome &result);
    // DiskName::hidden of the mover's, numbered by this mover.
    QByteArray hiddenName(DiskName::Use use);
    void closeFolders();

    // Whether this mover's moves keep the file (a rename or a link) or copy it.
    enum class Route { Unknown, KeepsFile, Copies };

    FileSystem &m_fs;
    AsideRemoval m_aside;
    SafeCopy m_copy;
    Route m_route = Route::Unknown;
    struct Digested
    {
        QByteArray name;
        FileIdentity identity; // as it was read
    } m_digested;
    // The target folder's flush once the holding folder is made in it.
    FlushThread m_newFolderFlush;
    OwnedFd m_folderFd;
    OwnedFd m_holdingFd;
    unsigned m_temporaryCounter = 0;
    QSet<QByteArray> m_planned;
};

} // namespace tovix
