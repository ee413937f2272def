#pragma once

#include "filesystem.h"
#include "flushthread.h"
#include "movestage.h"

#include <QByteArray>
#include <QSet>

#include <fcntl.h>

// Moves files of the target folder into its holding folder "Tovix_Temp".
// A move never replaces anything in the holding folder: a taken name gets a
// numbered one ("name (2).jpg"). Within one file system the move is a single
// rename that refuses to replace; across file systems the file is copied under
// a temporary name, flushed, named without replacing, and only then is the
// source removed. Whatever fails, the source stays where it was and no partial
// copy is left under a real name.
class FileMover
{
public:
    static constexpr const char *kHoldingName = "Tovix_Temp";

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

    struct Result
    {
        bool moved = false;
        QByteArray finalName; // the name in the holding folder
        MoveStage stage = MoveStage::Move;
        int systemError = 0;
    };
    Result move(const QByteArray &name);

    // A dry run: opens the target folder, and the holding folder only if it
    // exists, changing nothing; plan() then names where move() would put a
    // file, counting the names planned before it as taken.
    int openFoldersToPlan(const QByteArray &folder, int baseFd = AT_FDCWD);
    Result plan(const QByteArray &name);

    // Removes from the holding folder the copies that a killed run left
    // unfinished: regular files named exactly ".tovix-<digits>-<digits>.part",
    // nothing else. Only under the folder's lock (FolderLock), at the start
    // of a run, so no live move's copy is taken. Returns how many went.
    int removeStaleParts();
    static bool isPartName(const QByteArray &name);

    int folderFd() const { return m_folderFd; }
    int holdingFd() const { return m_holdingFd; }

    // "photo.jpg" → "photo (n).jpg", kept within the 255-byte name limit.
    static QByteArray numberedName(const QByteArray &name, int n);

private:
    enum class Outcome { Done, Taken, Unsupported, CrossDevice, Failed };

    Outcome renameInto(const QByteArray &name, const QByteArray &target, Result &result);
    Outcome linkInto(const QByteArray &name, const QByteArray &target, Result &result);
    Result copyInto(const QByteArray &name);
    int copyContent(int from, int to);
    bool nameCopy(const QByteArray &temporary, const QByteArray &name, Result &result);
    Result removeOriginal(const QByteArray &name, const struct stat &copied, Result &result);
    void putBack(const QByteArray &aside, const QByteArray &name);
    Result takeBackCopy(Result &result, MoveStage stage, int err);
    static Result done(Result &result);
    // ".tovix-<pid>-<n>.<suffix>": a name no picture has and no listing takes.
    QByteArray hiddenName(const char *suffix);
    void closeFolders();

    FileSystem &m_fs;
    // The target folder's flush once the holding folder is made in it.
    FlushThread m_newFolderFlush;
    int m_folderFd = -1;
    int m_holdingFd = -1;
    unsigned m_temporaryCounter = 0;
    QSet<QByteArray> m_planned;
};
