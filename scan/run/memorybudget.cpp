// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/memorybudget.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace tovix {

namespace MemoryBudget {

namespace {

// The start of a small kernel file: these are a line or a few.
QByteArray readSmallFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
}

// A number of bytes, or -1 for "max", no file or anything else.
qint64 limitIn(const QByteArray &path)
{
    bool ok = false;
    const qint64 value = readSmallFile(path).trimmed().toLongLong(&ok);
    // cgroup v1 says "no limit" with a number near 2^63.
    return ok && value > 0 && value < (qint64(1) << 60) ? value : -1;
}

qint64 least(qint64 a, qint64 b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// The least limit of a cgroup and its ancestors, under the hierarchy's mount.
qint64 cgroupLimit(const QByteArray &mount, QByteArray path, const char *file)
{
    qint64 limit = -1;
    for (;;) {
        limit = least(limit, limitIn(mount + path + '/' + file));
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0)
            break;
        path.truncate(slash);
    }
    return least(limit, limitIn(mount + '/' + file));
}

qint64 cgroupLimit()
{
    qint64 limit = -1;
    for (const QByteArray &line : readSmallFile("/proc/self/cgroup").split('\n')) {
        // "0::/path" (v2) or "4:memory:/path" (v1, controllers comma separated).
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        QByteArray path = line.mid(fields[0].size() + fields[1].size() + 2);
        if (path == "/")
            path.clear();
        if (path.contains(".."))
            continue;
        if (fields[0] == "0" && fields[1].isEmpty())
            limit = least(limit, cgroupLimit("/sys/fs/cgroup", path, "memory.max"));
        else if (fields[1].split(',').contains("memory"))
            limit =
                least(limit, cgroupLimit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
    return limit;
}

// The limit less what is in use, or -1 for no limit.
qint64 leftOf(int resource, qint64 inUse)
{
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return std::max<qint64>(qint64(limit.rlim_cur) - inUse, 0);
}

} // namespace

Limits measured(int workerThreads)
{
    Limits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        limits.physical = qint64(pages) * pageSize;
    limits.cgroup = cgroupLimit();

    // statm: size resident shared text lib data dt, in pages.
    const QList<QByteArray> statm = readSmallFile("/proc/self/statm").split(' ');
    const qint64 mapped = statm.size() > 0 ? statm[0].toLongLong() * pageSize : 0;
    const qint64 data = statm.size() > 5 ? statm[5].toLongLong() * pageSize : 0;
    struct rlimit stack;
    qint64 stackSize = qint64(8) << 20;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stackSize = qint64(stack.rlim_cur);
    limits.addressSpaceLeft = leftOf(RLIMIT_AS, mapped + qint64(workerThreads) * stackSize);
    limits.dataLeft = leftOf(RLIMIT_DATA, data);
    return limits;
}

qint64 fromLimits(const Limits &limits)
{
    qint64 low = least(least(limits.physical, limits.cgroup),
                       least(limits.addressSpaceLeft, limits.dataLeft));
    if (low < 0)
        return qint64(1) << 30;
    return std::max(low / 4, kFloor);
}

qint64 derived(int workerThreads)
{
    return fromLimits(measured(workerThreads));
}

} // namespace MemoryBudget

} // namespace tovix
