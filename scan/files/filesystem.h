// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace tovix {

// The engine's seam to the operating system's file calls. Every call behaves
// like its libc namesake: -1 with errno set on failure. Tests derive from it to
// make a chosen call fail; the engine never calls libc for files directly.
class FileSystem
{
public:
    virtual ~FileSystem();

    virtual int openAt(int dirFd, const char *name, int flags, mode_t mode = 0);
    virtual ssize_t read(int fd, void *buffer, size_t size);
    // pread(2): at the offset, leaving the file's position as it was.
    virtual ssize_t readAt(int fd, void *buffer, size_t size, off_t offset);
    virtual ssize_t write(int fd, const void *buffer, size_t size);
    // Writes all of it through write(), again after a signal: 0 or the errno
    // (ENOSPC for a write that took nothing).
    int writeAll(int fd, const QByteArray &bytes);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int statAt(int dirFd, const char *name, struct stat *st, int flags);
    virtual int fstat(int fd, struct stat *st);
    virtual int mkdirAt(int dirFd, const char *name, mode_t mode);
    // renameat2 with RENAME_NOREPLACE: EEXIST when the target name is taken,
    // EINVAL or ENOSYS where the file system cannot promise that.
    virtual int renameNoReplace(int fromDir, const char *from, int toDir, const char *to);
    virtual int renameAt(int fromDir, const char *from, int toDir, const char *to);
    virtual int linkAt(int fromDir, const char *from, int toDir, const char *to);
    virtual int unlinkAt(int dirFd, const char *name, int flags);
    virtual int fchmod(int fd, mode_t mode);
    virtual int futimens(int fd, const struct timespec times[2]);
    // flock(2): an advisory lock on the open file, shared by its duplicates.
    virtual int flock(int fd, int operation);
    // Every name in the open folder but "." and "..", in the platform's order.
    // Takes over dirFd, which is closed on return. `keepAlive`, when given, is
    // called every thousand names or so: 100,000 names take tens of milliseconds.
    virtual int readDirectory(int dirFd, std::vector<QByteArray> &names,
                              const std::function<void()> &keepAlive = {});

    static FileSystem &real();
};

} // namespace tovix
