// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/filemover.h"

#include "scan/files/contentdigest.h"
#include "scan/files/diskname.h"
#include "scan/files/holdingfolder.h"
#include "scan/files/noreplace.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace {

bool sameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same content, as far as its inode tells.
bool sameContentState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           sameTime(a.st_mtim, b.st_mtim);
}

} // namespace

FileMover::FileMover(FileSystem &fs)
    : m_fs(fs), m_aside(fs, [this] { return hiddenName(DiskName::Use::Moving); }),
      // A name no picture can have: the run never lists the holding folder,
      // and a copy cut short by a crash is recognisable as unfinished.
      m_copy(fs, [this] { return hiddenName(DiskName::Use::Part); }),
      m_newFolderFlush(fs, FlushThread::Mode::Background), m_folderFd(fs), m_holdingFd(fs)
{
}

FileMover::~FileMover()
{
    closeFolders();
}

void FileMover::closeFolders()
{
    m_route = Route::Unknown;
    m_digested = {};
    m_newFolderFlush.stop();
    m_holdingFd.reset();
    m_folderFd.reset();
}

int FileMover::openFolders(const QByteArray &folder, int baseFd)
{
    return open(folder, baseFd, true);
}

int FileMover::openFoldersToPlan(const QByteArray &folder, int baseFd)
{
    m_planned.clear();
    return open(folder, baseFd, false);
}

int FileMover::open(const QByteArray &folder, int baseFd, bool create)
{
    closeFolders();
    m_folderFd.reset(m_fs.openAt(baseFd, folder.constData(), O_RDONLY | O_DIRECTORY));
    if (!m_folderFd.isOpen())
        return errno;

    struct stat st;
    if (m_fs.statAt(folderFd(), DiskName::kHoldingFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !create)
            return errno == ENOENT ? 0 : errno;
        if (m_fs.mkdirAt(folderFd(), DiskName::kHoldingFolder, 0777) != 0 && errno != EEXIST)
            return errno;
        // Its name must be on the disk before a file goes into it. A folder
        // of 100,000 names takes tens of milliseconds to flush on a busy
        // disk: done meanwhile, and waited for at the first move.
        m_newFolderFlush.start(folderFd(), -1);
        m_newFolderFlush.request();
    } else if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    m_holdingFd.reset(HoldingFolder::open(m_fs, folderFd()));
    if (!m_holdingFd.isOpen())
        return errno;
    return 0;
}

MoveOutcome FileMover::plan(const QByteArray &name)
{
    MoveOutcome result;
    for (int n = 1; n <= DiskName::kMaxNumbered; ++n) {
        const QByteArray target = DiskName::numbered(name, n);
        struct stat st;
        const bool taken = m_planned.contains(target) ||
                           (holdingFd() >= 0 && m_fs.statAt(holdingFd(), target.constData(), &st,
                                                            AT_SYMLINK_NOFOLLOW) == 0);
        if (!taken) {
            m_planned.insert(target);
            result.moved = true;
            result.finalName = target;
            return result;
        }
    }
    result.systemError = EEXIST;
    result.stage = MoveStage::Name;
    return result;
}

FileMover::Outcome FileMover::renameInto(const QByteArray &name, const QByteArray &target,
                                         MoveOutcome &result)
{
    if (m_fs.renameNoReplace(folderFd(), name.constData(), holdingFd(), target.constData()) == 0)
        return Outcome::Done;
    result.systemError = errno;
    if (errno == EEXIST)
        return Outcome::Taken;
    if (errno == EXDEV)
        return Outcome::CrossDevice;
    if (NoReplace::unsupported(errno))
        return Outcome::Unsupported;
    return Outcome::Failed;
}

FileMover::Outcome FileMover::linkInto(const QByteArray &name, const QByteArray &target,
                                       MoveOutcome &result)
{
    if (m_fs.linkAt(folderFd(), name.constData(), holdingFd(), target.constData()) != 0) {
        result.systemError = errno;
        if (errno == EEXIST)
            return Outcome::Taken;
        if (errno == EXDEV || errno == EPERM || NoReplace::unsupported(errno))
            return Outcome::CrossDevice;
        return Outcome::Failed;
    }
    // What the link holds: the file the name had at that instant.
    struct stat linked;
    if (m_fs.statAt(holdingFd(), target.constData(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
        result.systemError = errno;
        result.stage = MoveStage::SourceChanged;
        m_fs.unlinkAt(holdingFd(), target.constData(), 0); // the source still has the data
        return Outcome::Failed;
    }
    // The original's name goes only from that file: another program may
    // have saved a new one under the name since the link was made.
    const AsideRemoval::Result removed =
        m_aside.remove(folderFd(), name,
                       [&](const struct stat &st) { return AsideRemoval::sameFile(st, linked); });
    switch (removed.outcome) {
    case AsideRemoval::Outcome::Removed:
        return Outcome::Done;
    case AsideRemoval::Outcome::Vanished:
        // Gone meanwhile (another run moved it, or a program removed it): not
        // this run's move, and the link made for it is taken back.
        result.stage = MoveStage::SourceVanished;
        break;
    case AsideRemoval::Outcome::Changed:
        result.stage = MoveStage::SourceChanged;
        break;
    case AsideRemoval::Outcome::Failed:
        result.stage = MoveStage::DeleteSource;
        break;
    }
    result.systemError = removed.systemError;
    takeBack(target, linked);
    return Outcome::Failed;
}

void FileMover::takeBack(const QByteArray &target, const struct stat &made)
{
    // The name in the holding folder keeps what it holds, unless that is
    // what this move made.
    m_aside.remove(holdingFd(), target,
                   [&](const struct stat &st) { return AsideRemoval::sameFile(st, made); });
}

MoveOutcome FileMover::move(const QByteArray &name)
{
    MoveOutcome result;
    if (folderFd() < 0 || holdingFd() < 0) {
        result.systemError = EBADF;
        return result;
    }
    m_newFolderFlush.stop(); // the holding folder on the disk first
    bool tryRename = true;
    for (int n = 1; n <= DiskName::kMaxNumbered; ++n) {
        const QByteArray target = DiskName::numbered(name, n);
        Outcome outcome = Outcome::Unsupported;
        if (tryRename)
            outcome = renameInto(name, target, result);
        if (outcome == Outcome::Unsupported) {
            tryRename = false;
            outcome = linkInto(name, target, result);
        }
        switch (outcome) {
        case Outcome::Done:
            m_route = Route::KeepsFile;
            // One name change of one file: a crash leaves it under the old name
            // or the new one, never neither, so no flush is needed here.
            result.moved = true;
            result.finalName = target;
            result.systemError = 0;
            return result;
        case Outcome::Taken:
            continue;
        case Outcome::CrossDevice:
            m_route = Route::Copies;
            return copyInto(name);
        case Outcome::Unsupported:
        case Outcome::Failed:
            return result;
        }
    }
    result.systemError = EEXIST;
    result.stage = MoveStage::Name;
    return result;
}

QByteArray FileMover::digestBeforeMove(const QByteArray &name)
{
    m_digested = {};
    if (m_route == Route::KeepsFile || folderFd() < 0)
        return {};
    struct stat st;
    const QByteArray digest = ContentDigest::ofFile(m_fs, folderFd(), name, &st);
    if (!digest.isEmpty())
        m_digested = {name, FileIdentity::of(st)};
    return digest;
}

MoveOutcome FileMover::copyInto(const QByteArray &name)
{
    MoveOutcome result;
    result.stage = MoveStage::Copy;
    const int source =
        m_fs.openAt(folderFd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (source < 0) {
        result.systemError = errno;
        return result;
    }
    struct stat st;
    const bool statOk = m_fs.fstat(source, &st) == 0;
    if (!statOk || !S_ISREG(st.st_mode)) {
        // Not a regular file any more: nothing this program should copy.
        result.systemError = statOk ? EINVAL : errno;
        m_fs.close(source);
        return result;
    }
    // The journal has the digest of the file as it was read then: a file
    // changed since would make a copy that the record does not describe.
    const bool digested = m_digested.name == name;
    const FileIdentity digestedIdentity = m_digested.identity;
    m_digested = {};
    if (digested && FileIdentity::of(st) != digestedIdentity) {
        result.stage = MoveStage::SourceChanged;
        result.systemError = EBUSY;
        m_fs.close(source);
        return result;
    }

    const SafeCopy::Result copied =
        m_copy.copy(source, st, holdingFd(), name, SafeCopy::Naming::Numbered);
    if (copied.step != SafeCopy::Step::Done) {
        // Never Changed: the source is checked below, once the copy is named.
        result.stage = copied.step == SafeCopy::Step::Flush  ? MoveStage::Flush
                       : copied.step == SafeCopy::Step::Name ? MoveStage::Name
                                                             : MoveStage::Copy;
        result.systemError = copied.systemError;
        return result;
    }
    result.finalName = copied.finalName;
    const struct stat &made = copied.made;

    // The original goes only if it is still the file that was copied, as it
    // was: another program may have saved over it meanwhile, or moved it.
    struct stat now;
    if (m_fs.statAt(folderFd(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return takeBackCopy(result, made,
                            err == ENOENT ? MoveStage::SourceVanished : MoveStage::SourceChanged,
                            err);
    }
    if (!sameContentState(now, st) || !sameTime(now.st_ctim, st.st_ctim))
        return takeBackCopy(result, made, MoveStage::SourceChanged, EBUSY);

    // The name is taken away from the original by renaming it aside in its
    // own folder; only that file is checked and removed. A new version saved
    // meanwhile (written to a new file and renamed over the name, as most
    // programs save) then lands on the free name and is never touched. A
    // changed file goes back, beside a new version under a numbered name.
    // Renaming changes the inode's change time, so the content's state is
    // what tells a change now.
    const AsideRemoval::Result removed = m_aside.remove(
        folderFd(), name, [&](const struct stat &aside) { return sameContentState(aside, st); });
    switch (removed.outcome) {
    case AsideRemoval::Outcome::Removed:
        return done(result);
    case AsideRemoval::Outcome::Vanished:
        return takeBackCopy(result, made, MoveStage::SourceVanished, removed.systemError);
    case AsideRemoval::Outcome::Changed:
        return takeBackCopy(result, made, MoveStage::SourceChanged, removed.systemError);
    case AsideRemoval::Outcome::Failed:
        break;
    }
    return takeBackCopy(result, made, MoveStage::DeleteSource, removed.systemError);
}

MoveOutcome FileMover::takeBackCopy(MoveOutcome &result, const struct stat &copy, MoveStage stage,
                                    int err)
{
    takeBack(result.finalName, copy);
    result.finalName.clear();
    result.moved = false;
    result.stage = stage;
    result.systemError = err;
    return result;
}

QByteArray FileMover::hiddenName(DiskName::Use use)
{
    return DiskName::hidden(DiskName::Maker::Mover, use, ++m_temporaryCounter);
}

MoveOutcome FileMover::done(MoveOutcome &result)
{
    result.moved = true;
    result.systemError = 0;
    return result;
}

int FileMover::removeStaleParts()
{
    return holdingFd() < 0 ? 0
                           : SafeCopy::removeStaleParts(m_fs, holdingFd(), DiskName::Maker::Mover);
}

} // namespace tovix
