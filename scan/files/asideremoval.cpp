// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/asideremoval.h"

#include "scan/files/diskname.h"
#include "scan/files/noreplace.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace {

constexpr int kHiddenAttempts = 100;

} // namespace

AsideRemoval::AsideRemoval(FileSystem &fs, std::function<QByteArray()> hiddenName)
    : m_fs(fs), m_hiddenName(std::move(hiddenName))
{
}

QByteArray AsideRemoval::renameAside(int dirFd, const QByteArray &name)
{
    for (int attempt = 0; attempt < kHiddenAttempts; ++attempt) {
        const QByteArray aside = m_hiddenName();
        const char *a = aside.constData();
        if (m_fs.renameNoReplace(dirFd, name.constData(), dirFd, a) == 0)
            return aside;
        // Each attempt asks for a new name, so one already in use costs only a try.
        if (errno == EEXIST)
            continue;
        if (!NoReplace::unsupported(errno))
            return {};
        // No rename that refuses to replace: only a hidden name seen free is
        // taken. No program but this one makes such names.
        struct stat st;
        if (m_fs.statAt(dirFd, a, &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT)
            return {};
        if (m_fs.renameAt(dirFd, name.constData(), dirFd, a) == 0)
            return aside;
        return {};
    }
    // Set by hand because remove() reads errno to tell a vanished file from a failed call.
    errno = EEXIST;
    return {};
}

QByteArray AsideRemoval::putBack(int dirFd, const QByteArray &aside, const QByteArray &name)
{
    // n = 1 is the plain name, so the file gets its old name back unless something new has it.
    for (int n = 1; n <= DiskName::kMaxNumbered; ++n) {
        const QByteArray target = DiskName::numbered(name, n);
        const int err = NoReplace::name(m_fs, dirFd, aside, dirFd, target);
        if (err == 0)
            return target;
        if (err != EEXIST)
            return {}; // it stays under its hidden name, whole
    }
    return {};
}

AsideRemoval::Result AsideRemoval::remove(int dirFd, const QByteArray &name, const Check &isMeant)
{
    Result result;
    const QByteArray aside = renameAside(dirFd, name);
    if (aside.isEmpty()) {
        // ENOENT leaves no name to report; after other errors the file never left its name.
        result.systemError = errno;
        result.outcome = errno == ENOENT ? Outcome::Vanished : Outcome::Failed;
        result.keptName = errno == ENOENT ? QByteArray() : name;
        return result;
    }
    // The file under the hidden name, not what a name may point to.
    const int fd = m_fs.openAt(dirFd, aside.constData(), O_PATH | O_NOFOLLOW);
    bool looked = fd >= 0;
    if (looked) {
        looked = m_fs.fstat(fd, &result.aside) == 0;
        // close() may change errno, which must still tell why fstat failed.
        const int err = errno;
        m_fs.close(fd);
        errno = err;
    }
    if (!looked) {
        // The outcome stays at its default, Failed.
        result.systemError = errno;
        result.keptName = putBack(dirFd, aside, name);
        return result;
    }
    if (!isMeant(result.aside)) {
        result.outcome = Outcome::Changed;
        result.systemError = EBUSY;
        result.keptName = putBack(dirFd, aside, name);
        return result;
    }
    if (m_fs.unlinkAt(dirFd, aside.constData(), 0) != 0) {
        result.systemError = errno;
        result.keptName = putBack(dirFd, aside, name);
        return result;
    }
    result.outcome = Outcome::Removed;
    return result;
}

} // namespace tovix
