// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/faultyfilesystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovix {

// Asks the kernel through /proc, so the descriptor must still be open; a failed lookup gives "?".
// readlink adds no terminator, which is why the length is passed on.
QByteArray pathOf(int fd)
{
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t got = ::readlink(link.constData(), target, sizeof target);
    return got > 0 ? QByteArray(target, qsizetype(got)) : QByteArray("?");
}

QByteArray pathAt(int dirFd, const char *name)
{
    // An absolute name ignores the folder descriptor, as the *at calls do, and AT_FDCWD is no real
    // descriptor to look up.
    if (dirFd == AT_FDCWD || name[0] == '/')
        return name;
    return pathOf(dirFd) + '/' + name;
}

namespace {

// The name given relative to the caller's working folder or from the root:
// a path walked again, not a file inside an open folder.
bool byPath(int dirFd, const char *name)
{
    return dirFd == AT_FDCWD || name[0] == '/';
}

// A whole path, "FOLDER/*" for any name directly in FOLDER, or empty for any.
bool pathMatches(const QByteArray &pattern, const QByteArray &path)
{
    if (pattern.isEmpty())
        return true;
    if (pattern.endsWith("/*")) {
        const qsizetype slash = path.lastIndexOf('/');
        return slash >= 0 && path.left(slash) == pattern.chopped(2);
    }
    return path == pattern;
}

} // namespace

FaultyFileSystem::Rule::Rule(Call call, QByteArray path, QByteArray to)
    : m_call(call), m_path(std::move(path)), m_to(std::move(to))
{
}

FaultyFileSystem::Rule &FaultyFileSystem::Rule::fails(int error)
{
    m_error = error;
    return *this;
}

FaultyFileSystem::Rule &
FaultyFileSystem::Rule::before(std::function<void(const QByteArray &path)> action)
{
    m_before = std::move(action);
    return *this;
}

FaultyFileSystem::Rule &FaultyFileSystem::Rule::after(std::function<void()> action)
{
    m_after = std::move(action);
    return *this;
}

FaultyFileSystem::Rule &FaultyFileSystem::Rule::once()
{
    m_once = true;
    return *this;
}

FaultyFileSystem::Rule &FaultyFileSystem::Rule::endless()
{
    m_endless = true;
    return *this;
}

FaultyFileSystem::Rule &FaultyFileSystem::Rule::byPathOnly()
{
    m_byPathOnly = true;
    return *this;
}

bool FaultyFileSystem::Rule::matches(Call call, const QByteArray &path, const QByteArray &to,
                                     bool byPath) const
{
    return call == m_call && (byPath || !m_byPathOnly) && pathMatches(m_path, path) &&
           pathMatches(m_to, to);
}

bool FaultyFileSystem::Entry::endless() const
{
    for (const Rule *rule : rules)
        if (rule->m_endless)
            return true;
    return false;
}

FaultyFileSystem::Rule &FaultyFileSystem::rule(Call call, const QByteArray &path,
                                               const QByteArray &to)
{
    return m_rules.emplace_back(Rule(call, path, to));
}

int FaultyFileSystem::find(Call call, const QByteArray &contains, int from) const
{
    // A negative start is treated as 0, so the -1 of an earlier search can be passed in.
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

FaultyFileSystem::Entry FaultyFileSystem::enter(Call call, const QByteArray &path,
                                                const QByteArray &to, bool byPath)
{
    Entry entry;
    if (call != Call::Flock)
        entry.error = step(call, to.isEmpty() ? path : path + " -> " + to);
    if (entry.error || m_rules.empty())
        return entry;
    {
        std::lock_guard<std::mutex> lock(m_rulesMutex);
        for (Rule &rule : m_rules)
            if (!rule.m_spent && rule.matches(call, path, to, byPath)) {
                rule.m_spent = rule.m_once;
                entry.rules.push_back(&rule);
            }
    }
    // Outside the lock: an action may hold its call up, or make calls of its own.
    for (const Rule *rule : entry.rules) {
        if (rule->m_before)
            rule->m_before(path);
        if (!entry.error)
            entry.error = rule->m_error;
    }
    return entry;
}

template <typename Result> Result FaultyFileSystem::leave(const Entry &entry, Result result)
{
    if (result >= 0)
        for (const Rule *rule : entry.rules)
            if (rule->m_after)
                rule->m_after();
    return result;
}

#define ENTER(...)                                                                                 \
    const Entry entry = enter(__VA_ARGS__);                                                        \
    if (entry.error) {                                                                             \
        errno = entry.error;                                                                       \
        return -1;                                                                                 \
    }

int FaultyFileSystem::openAt(int dirFd, const char *name, int flags, mode_t mode)
{
    ENTER(Call::OpenAt, pathAt(dirFd, name), {}, byPath(dirFd, name));
    return leave(entry, OrderedFileSystem::openAt(dirFd, name, flags, mode));
}

ssize_t FaultyFileSystem::read(int fd, void *buffer, size_t size)
{
    ENTER(Call::Read, pathOf(fd));
    const ssize_t got = OrderedFileSystem::read(fd, buffer, size);
    if (got == 0 && size > 0 && entry.endless()) {
        std::memset(buffer, 0, size);
        return leave(entry, ssize_t(size));
    }
    return leave(entry, got);
}

ssize_t FaultyFileSystem::write(int fd, const void *buffer, size_t size)
{
    ENTER(Call::Write, pathOf(fd));
    if (shortWrites && size > 1)
        size /= 2;
    return leave(entry, OrderedFileSystem::write(fd, buffer, size));
}

int FaultyFileSystem::fsync(int fd)
{
    ENTER(Call::Fsync, pathOf(fd));
    return leave(entry, OrderedFileSystem::fsync(fd));
}

int FaultyFileSystem::close(int fd)
{
    // A failed close still releases the descriptor, as close(2) does.
    const Entry entry = enter(Call::Close, pathOf(fd));
    const int rc = OrderedFileSystem::close(fd);
    if (entry.error) {
        errno = entry.error;
        return -1;
    }
    return leave(entry, rc);
}

int FaultyFileSystem::statAt(int dirFd, const char *name, struct stat *st, int flags)
{
    ENTER(Call::StatAt, pathAt(dirFd, name), {}, byPath(dirFd, name));
    return leave(entry, OrderedFileSystem::statAt(dirFd, name, st, flags));
}

int FaultyFileSystem::fstat(int fd, struct stat *st)
{
    ENTER(Call::Fstat, pathOf(fd));
    return leave(entry, OrderedFileSystem::fstat(fd, st));
}

int FaultyFileSystem::mkdirAt(int dirFd, const char *name, mode_t mode)
{
    ENTER(Call::MkdirAt, pathAt(dirFd, name), {}, byPath(dirFd, name));
    return leave(entry, OrderedFileSystem::mkdirAt(dirFd, name, mode));
}

int FaultyFileSystem::renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    ENTER(Call::RenameNoReplace, pathAt(fromDir, from), pathAt(toDir, to),
          byPath(fromDir, from) || byPath(toDir, to));
    if (noRenameNoReplace || (crossDevice && pathOf(fromDir) != pathOf(toDir))) {
        errno = noRenameNoReplace ? EINVAL : EXDEV;
        return -1;
    }
    return leave(entry, OrderedFileSystem::renameNoReplace(fromDir, from, toDir, to));
}

int FaultyFileSystem::renameAt(int fromDir, const char *from, int toDir, const char *to)
{
    ENTER(Call::RenameAt, pathAt(fromDir, from), pathAt(toDir, to),
          byPath(fromDir, from) || byPath(toDir, to));
    if (crossDevice && pathOf(fromDir) != pathOf(toDir)) {
        errno = EXDEV;
        return -1;
    }
    return leave(entry, OrderedFileSystem::renameAt(fromDir, from, toDir, to));
}

int FaultyFileSystem::linkAt(int fromDir, const char *from, int toDir, const char *to)
{
    ENTER(Call::LinkAt, pathAt(fromDir, from), pathAt(toDir, to),
          byPath(fromDir, from) || byPath(toDir, to));
    if (noLinks || (crossDevice && pathOf(fromDir) != pathOf(toDir))) {
        errno = noLinks ? EPERM : EXDEV;
        return -1;
    }
    return leave(entry, OrderedFileSystem::linkAt(fromDir, from, toDir, to));
}

int FaultyFileSystem::unlinkAt(int dirFd, const char *name, int flags)
{
    ENTER(Call::UnlinkAt, pathAt(dirFd, name), {}, byPath(dirFd, name));
    return leave(entry, OrderedFileSystem::unlinkAt(dirFd, name, flags));
}

int FaultyFileSystem::fchmod(int fd, mode_t mode)
{
    ENTER(Call::Fchmod, pathOf(fd));
    return leave(entry, OrderedFileSystem::fchmod(fd, mode));
}

int FaultyFileSystem::futimens(int fd, const struct timespec times[2])
{
    ENTER(Call::Futimens, pathOf(fd));
    return leave(entry, OrderedFileSystem::futimens(fd, times));
}

int FaultyFileSystem::flock(int fd, int operation)
{
    ENTER(Call::Flock, pathOf(fd));
    return leave(entry, OrderedFileSystem::flock(fd, operation));
}

int FaultyFileSystem::readDirectory(int dirFd, std::vector<QByteArray> &names,
                                    const std::function<void()> &keepAlive)
{
    const Entry entry = enter(Call::ReadDirectory, pathOf(dirFd));
    if (entry.error) {
        ::close(dirFd); // it takes the descriptor over, failing or not
        errno = entry.error;
        return -1;
    }
    return leave(entry, OrderedFileSystem::readDirectory(dirFd, names, keepAlive));
}

} // namespace tovix
