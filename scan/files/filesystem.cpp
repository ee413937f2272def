// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tovix {

#ifndef RENAME_NOREPLACE
// Stands in where the C library headers lack the flag; the value is the kernel's, since
// renameNoReplace() hands it straight to the system call.
#define RENAME_NOREPLACE (1 << 0)
#endif

FileSystem::~FileSystem() = default;

int FileSystem::openAt(int dirFd, const char *name, int flags, mode_t mode)
{
    // O_CLOEXEC is added to whatever the caller asks, so no descriptor opened here stays open in a
    // program this process executes.
    return ::openat(dirFd, name, flags | O_CLOEXEC, mode);
}

ssize_t FileSystem::read(int fd, void *buffer, size_t size)
{
    return ::read(fd, buffer, size);
}

ssize_t FileSystem::readAt(int fd, void *buffer, size_t size, off_t offset)
{
    return ::pread(fd, buffer, size, offset);
}

ssize_t FileSystem::write(int fd, const void *buffer, size_t size)
{
    return ::write(fd, buffer, size);
}

int FileSystem::fsync(int fd)
{
    return ::fsync(fd);
}

int FileSystem::close(int fd)
{
    return ::close(fd);
}

int FileSystem::statAt(int dirFd, const char *name, struct stat *st, int flags)
{
    return ::fstatat(dirFd, name, st, flags);
}

int FileSystem::fstat(int fd, struct stat *st)
{
    return ::fstat(fd, st);
}

int FileSystem::mkdirAt(int dirFd, const char *name, mode_t mode)
{
    return ::mkdirat(dirFd, name, mode);
}

int FileSystem::renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    // Called through syscall(): glibc's renameat2 wrapper is not in every header set.
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
}

int FileSystem::renameAt(int fromDir, const char *from, int toDir, const char *to)
{
    return ::renameat(fromDir, from, toDir, to);
}

int FileSystem::linkAt(int fromDir, const char *from, int toDir, const char *to)
{
    // With no flags given, a symbolic link at `from` is itself linked rather than followed to its
    // target.
    return ::linkat(fromDir, from, toDir, to, 0);
}

int FileSystem::unlinkAt(int dirFd, const char *name, int flags)
{
    return ::unlinkat(dirFd, name, flags);
}

int FileSystem::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}

int FileSystem::futimens(int fd, const struct timespec times[2])
{
    return ::futimens(fd, times);
}

int FileSystem::flock(int fd, int operation)
{
    return ::flock(fd, operation);
}

int FileSystem::readDirectory(int dirFd, std::vector<QByteArray> &names,
                              const std::function<void()> &keepAlive)
{
    // On success the stream owns dirFd and closedir() closes it; on failure ownership has not
    // passed, so it is closed by hand to keep the promise of taking it over.
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        // Saved because close() may overwrite the errno the caller is to see.
        const int saved = errno;
        ::close(dirFd);
        errno = saved;
        return -1;
    }
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // it must be zero before each call.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        // Fires at 1023 names, 2047 and so on; a remainder of 0 would also fire while the list is
        // still empty.
        if (keepAlive && names.size() % 1024 == 1023)
            keepAlive();
        // Cleared after keepAlive(), whose own calls may leave an errno that would pass for a read
        // error.
        errno = 0;
    }
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
    // After an error the names read before it remain in `names`, so a caller can still use the
    // partial list.
    return saved ? -1 : 0;
}

FileSystem &FileSystem::real()
{
    static FileSystem fs;
    return fs;
}

int FileSystem::writeAll(int fd, const QByteArray &bytes)
{
    // A short write resumes where it stopped: of 10 bytes with 4 taken, the next call offers 6
    // from offset 4. Empty input returns 0 without a write.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t put = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, and retrying it could loop forever, so it ends
        // here as ENOSPC.
        if (put <= 0)
            return put < 0 ? errno : ENOSPC;
        done += put;
    }
    return 0;
}

} // namespace tovix
