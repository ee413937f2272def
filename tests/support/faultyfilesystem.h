// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/fixtures.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tovix {

// The real file system with a journal of every call, and four kinds of
// trouble a test can ask for: a file system that lacks a feature (on every
// call), one call that fails with a chosen errno, a process killed just
// before one call, and rules for the calls on one path (below). Calls are
// counted from 0 over all kinds, in the order the engine makes them, so a
// dry run's journal tells the index of the step a later run should fail or
// be killed at. Only the calls of the thread that made the object (the
// run's) are counted; other threads' calls, such as decoders working ahead
// or the journal's flusher, pass through unrecorded, since their order is
// not the run's (a test that counts the journal's flushes has them made
// inline), but a test can hold them up or fail them.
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
        Flock, // for rules only: never counted, the lock is no step of a move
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

    // What a test makes of every call of one kind on one path, on any thread,
    // counted or not: another program acting in the middle of a step, a file
    // that cannot be opened or read, a read held up. A path is matched whole,
    // or as "FOLDER/*" by every name directly in that folder; an empty one
    // matches every path. Rules are made before the calls they are for.
    class Rule
    {
    public:
        Rule &fails(int error); // the call fails with this errno
        // Runs on the call's thread before it, with the path it acts on.
        Rule &before(std::function<void(const QByteArray &path)> action);
        Rule &after(std::function<void()> action); // runs once the call has succeeded
        Rule &once();                              // only the first call that matches
        Rule &endless();    // reads: at the file's end, zeros on and on, as if being written
        Rule &byPathOnly(); // only calls that name the file by a path, not in an open folder

    private:
        friend class FaultyFileSystem;
        Rule(Call call, QByteArray path, QByteArray to);
        bool matches(Call call, const QByteArray &path, const QByteArray &to, bool byPath) const;

        Call m_call;
        QByteArray m_path;
        QByteArray m_to;
        int m_error = 0;
        std::function<void(const QByteArray &path)> m_before;
        std::function<void()> m_after;
        bool m_once = false;
        bool m_spent = false;
        bool m_endless = false;
        bool m_byPathOnly = false;
    };
    // A rule for the calls of that kind on the path; for renames and links
    // the path is the file's before, `to` its name after.
    Rule &rule(Call call, const QByteArray &path = {}, const QByteArray &to = {});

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
    int flock(int fd, int operation) override;

private:
    // A call on its way: the rules it matched, the errno it is to fail with.
    struct Entry
    {
        int error = 0;
        std::vector<const Rule *> rules;
        bool endless() const;
    };

    std::thread::id m_owner = std::this_thread::get_id();
    std::list<Rule> m_rules;
    std::mutex m_rulesMutex; // the rules' `once`, spent on any thread

    // Records the call; ends the process or gives the errno to fail with.
    int step(Call call, const QByteArray &what);
    // The step, then the rules: their actions before the call and their errno.
    Entry enter(Call call, const QByteArray &path, const QByteArray &to = {}, bool byPath = false);
    // The rules' actions once the call has succeeded; gives back its result.
    template <typename Result> Result leave(const Entry &entry, Result result);
};

// The path an open descriptor or a name relative to one stands for.
QByteArray pathOf(int fd);
QByteArray pathAt(int dirFd, const char *name);

} // namespace tovix
