// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/faultyfilesystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

QByteArray pathOf(int fd)
{
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t got = ::readlink(link.constData(), target, sizeof target);
    return got > 0 ? QByteArray(target, qsizetype(got)) : QByteArray("?");
}

QByteArray pathAt(int dirFd, const char *name)
{
    if (dirFd == AT_FDCWD || name[0] == '/')
        return name;
    return pathOf(dirFd) + '/' + name;
}

int FaultyFileSystem::find(Call call, const QByteArray &contains, int from) const
{
    for (int i = qMax(0, from); i < journal.size(); ++i)
        if (journal.at(i).call == call && journal.at(i).what.contains(contains))
            return i;
    return -1;
}

int FaultyFileSystem::step(Call call, const QByteArray &what)
{
    if (std::this_thread::get_id() != m_owner)
        return onOtherThread ? onOtherThread(call, what) : 0;
    const int index = int(journal.size());
    journal.append({call, what});
    if (beforeCall)
        beforeCall(index);
    if (index == killAt)
        ::_exit(kKilledExitCode);
    return index == failAt ? failError : 0;
}

#define FAIL_IF_ASKED(call, what)                                                                  \
    if (const int error = step(call, what)) {                                                      \
        errno = error;                                                                             \
        return -1;                                                                                 \
    }

int FaultyFileSystem::openAt(int dirFd, const char *name, int flags, mode_t mode)
{
    FAIL_IF_ASKED(Call::OpenAt, pathAt(dirFd, name));
    return OrderedFileSystem::openAt(dirFd, name, flags, mode);
}

ssize_t FaultyFileSystem::read(int fd, void *buffer, size_t size)
{
    FAIL_IF_ASKED(Call::Read, pathOf(fd));
    return OrderedFileSystem::read(fd, buffer, size);
}

ssize_t FaultyFileSystem::write(int fd, const void *buffer, size_t size)
{
    FAIL_IF_ASKED(Call::Write, pathOf(fd));
    if (shortWrites && size > 1)
        size /= 2;
    return OrderedFileSystem::write(fd, buffer, size);
}

int FaultyFileSystem::fsync(int fd)
{
    FAIL_IF_ASKED(Call::Fsync, pathOf(fd));
    return OrderedFileSystem::fsync(fd);
}

int FaultyFileSystem::close(int fd)
{
    // A failed close still releases the descriptor, as close(2) does.
    const int error = step(Call::Close, pathOf(fd));
    const int rc = OrderedFileSystem::close(fd);
    if (error) {
        errno = error;
        return -1;
    }
    return rc;
}

int FaultyFileSystem::statAt(int dirFd, const char *name, struct stat *st, int flags)
{
    FAIL_IF_ASKED(Call::StatAt, pathAt(dirFd, name));
    return OrderedFileSystem::statAt(dirFd, name, st, flags);
}

int FaultyFileSystem::fstat(int fd, struct stat *st)
{
    FAIL_IF_ASKED(Call::Fstat, pathOf(fd));
    return OrderedFileSystem::fstat(fd, st);
}

int FaultyFileSystem::mkdirAt(int dirFd, const char *name, mode_t mode)
{
    FAIL_IF_ASKED(Call::MkdirAt, pathAt(dirFd, name));
    return OrderedFileSystem::mkdirAt(dirFd, name, mode);
}

int FaultyFileSystem::renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    FAIL_IF_ASKED(Call::RenameNoReplace, pathAt(fromDir, from) + " -> " + pathAt(toDir, to));
    if (noRenameNoReplace || (crossDevice && pathOf(fromDir) != pathOf(toDir))) {
        errno = noRenameNoReplace ? EINVAL : EXDEV;
        return -1;
    }
    return OrderedFileSystem::renameNoReplace(fromDir, from, toDir, to);
}

int FaultyFileSystem::renameAt(int fromDir, const char *from, int toDir, const char *to)
{
    FAIL_IF_ASKED(Call::RenameAt, pathAt(fromDir, from) + " -> " + pathAt(toDir, to));
    if (crossDevice && pathOf(fromDir) != pathOf(toDir)) {
        errno = EXDEV;
        return -1;
    }
    return OrderedFileSystem::renameAt(fromDir, from, toDir, to);
}

int FaultyFileSystem::linkAt(int fromDir, const char *from, int toDir, const char *to)
{
    FAIL_IF_ASKED(Call::LinkAt, pathAt(fromDir, from) + " -> " + pathAt(toDir, to));
    if (noLinks || (crossDevice && pathOf(fromDir) != pathOf(toDir))) {
        errno = noLinks ? EPERM : EXDEV;
        return -1;
    }
    return OrderedFileSystem::linkAt(fromDir, from, toDir, to);
}

int FaultyFileSystem::unlinkAt(int dirFd, const char *name, int flags)
{
    FAIL_IF_ASKED(Call::UnlinkAt, pathAt(dirFd, name));
    return OrderedFileSystem::unlinkAt(dirFd, name, flags);
}

int FaultyFileSystem::fchmod(int fd, mode_t mode)
{
    FAIL_IF_ASKED(Call::Fchmod, pathOf(fd));
    return OrderedFileSystem::fchmod(fd, mode);
}

int FaultyFileSystem::futimens(int fd, const struct timespec times[2])
{
    FAIL_IF_ASKED(Call::Futimens, pathOf(fd));
    return OrderedFileSystem::futimens(fd, times);
}

int FaultyFileSystem::readDirectory(int dirFd, std::vector<QByteArray> &names,
                                    const std::function<void()> &keepAlive)
{
    if (const int error = step(Call::ReadDirectory, pathOf(dirFd))) {
        ::close(dirFd); // it takes the descriptor over, failing or not
        errno = error;
        return -1;
    }
    return OrderedFileSystem::readDirectory(dirFd, names, keepAlive);
}
