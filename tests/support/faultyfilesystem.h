// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/fixtures.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <thread>

// The real file system with a journal of every call, and three kinds of
// trouble a test can ask for: a file system that lacks a feature (on every
// call), one call that fails with a chosen errno, and a process killed just
// before one call. Calls are counted from 0 over all kinds, in the order the
// engine makes them, so a dry run's journal tells the index of the step a
// later run should fail or be killed at. Only the calls of the thread that
// made the object (the run's) are counted; other threads' calls, such as
// decoders working ahead or the journal's flusher, pass through unrecorded,
// since their order is not the run's (a test that counts the journal's
// flushes has them made inline), but a test can hold them up or fail them.
class FaultyFileSystem : public OrderedFileSystem
{
public:
    enum class Call {
        OpenAt,
        Read,
        Write,
        Fsync,
        Close,
        StatAt,
        Fstat,
        MkdirAt,
        RenameNoReplace,
        RenameAt,
        LinkAt,
        UnlinkAt,
        Fchmod,
        Futimens,
        ReadDirectory,
    };
    struct Step
    {
        Call call;
        QByteArray what; // the path acted on, "from -> to" for renames and links
    };

    // What the file system lacks.
    bool crossDevice = false; // renames and links between two folders: EXDEV
    bool noRenameNoReplace =
        false;                // renameNoReplace: EINVAL, as on file systems that cannot promise it
    bool noLinks = false;     // linkAt: EPERM, as on FAT
    bool shortWrites = false; // each write takes half of what it is given (at least 1 byte)

    int failAt = -1; // the index of the call that fails
    int failError = 0;
    int killAt = -1; // the index of the call before which the process ends
    static constexpr int kKilledExitCode = 77;
    // Runs before each counted call, with its index: where a test plays
    // another program that changes a file in the middle of a step.
    std::function<void(int index)> beforeCall;
    // Runs before each call of another thread, on that thread, with what it
    // acts on; returns the errno to fail the call with, or 0.
    std::function<int(Call call, const QByteArray &what)> onOtherThread;

    QList<Step> journal;

    // The index of the first call of that kind whose path contains the text,
    // at or after `from`; -1 when there is none.
    int find(Call call, const QByteArray &contains = {}, int from = 0) const;

    int openAt(int dirFd, const char *name, int flags, mode_t mode = 0) override;
    ssize_t read(int fd, void *buffer, size_t size) override;
    ssize_t write(int fd, const void *buffer, size_t size) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int statAt(int dirFd, const char *name, struct stat *st, int flags) override;
    int fstat(int fd, struct stat *st) override;
    int mkdirAt(int dirFd, const char *name, mode_t mode) override;
    int renameNoReplace(int fromDir, const char *from, int toDir, const char *to) override;
    int renameAt(int fromDir, const char *from, int toDir, const char *to) override;
    int linkAt(int fromDir, const char *from, int toDir, const char *to) override;
    int unlinkAt(int dirFd, const char *name, int flags) override;
    int fchmod(int fd, mode_t mode) override;
    int futimens(int fd, const struct timespec times[2]) override;
    int readDirectory(int dirFd, std::vector<QByteArray> &names,
                      const std::function<void()> &keepAlive = {}) override;

private:
    std::thread::id m_owner = std::this_thread::get_id();
    // Records the call; ends the process or gives the errno to fail with.
    int step(Call call, const QByteArray &what);
};

// The path an open descriptor or a name relative to one stands for.
QByteArray pathOf(int fd);
QByteArray pathAt(int dirFd, const char *name);
