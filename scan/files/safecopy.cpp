// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/safecopy.h"

#include "scan/files/diskname.h"
#include "scan/files/fileidentity.h"
#include "scan/files/noreplace.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace tovix {

namespace {

// Copies through an exclusively made temporary file, which is filled, checked against its source,
// flushed and closed before it is named. copy() closes the source on each path, and any failure
// after the create ends in abandon(), which unlinks the temporary file. removeStaleParts() clears
// up after a process that died before reaching either end.
constexpr int kTemporaryAttempts = 100;

} // namespace

SafeCopy::SafeCopy(FileSystem &fs, std::function<QByteArray()> temporaryName)
    : m_fs(fs), m_temporaryName(std::move(temporaryName))
{
}

SafeCopy::Result SafeCopy::copy(int source, const struct stat &st, int toDir,
                                const QByteArray &name, Naming naming, Source check)
{
    Result result;
    QByteArray temporary;
    int copy = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && copy < 0; ++attempt) {
        temporary = m_temporaryName();
        // Mode 0600 keeps the half-written file to its owner until the source's mode is set. Only
        // a taken name (EEXIST) is worth another try; after the last one, that EEXIST is what gets
        // reported.
        copy = m_fs.openAt(toDir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (copy < 0 && errno != EEXIST)
            break;
    }
    if (copy < 0) {
        result.step = Step::Create;
        // Read before the close below, which may change errno.
        result.systemError = errno;
        m_fs.close(source);
        return result;
    }

    // The copy's descriptor must already be closed by the caller. `err` comes by value, so the
    // unlink cannot disturb it.
    auto abandon = [&](Step step, int err) {
        result.step = step;
        result.systemError = err;
        m_fs.unlinkAt(toDir, temporary.constData(), 0);
        return result;
    };

    const int copyError = copyContent(source, copy);
    // Written to while it was copied: the copy may hold some of each.
    struct stat after;
    // The second fstat has to come after the last read and before the source is closed. If it
    // fails, the source counts as changed.
    const bool unchanged =
        copyError || check == Source::AsItIs ||
        (m_fs.fstat(source, &after) == 0 && FileIdentity::of(after) == FileIdentity::of(st));
    m_fs.close(source);
    if (copyError != 0 || !unchanged) {
        m_fs.close(copy);
        return copyError != 0 ? abandon(Step::Copy, copyError) : abandon(Step::Changed, 0);
    }
    // Set after the last write, which would move the modification time again, and before the fsync
    // and fstat, so that `made` describes the finished copy. The mask drops the file type and
    // keeps the permission, set-id and sticky bits.
    m_fs.fchmod(copy, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    m_fs.futimens(copy, times);
    if (m_fs.fsync(copy) != 0 || m_fs.fstat(copy, &result.made) != 0) {
        const int err = errno;
        m_fs.close(copy);
        return abandon(Step::Flush, err);
    }
    // Some file systems report a failed write only at close, so the copy gets its name after this.
    if (m_fs.close(copy) != 0)
        return abandon(Step::Flush, errno);

    const int named = giveName(toDir, temporary, name, naming, result.finalName);
    if (named != 0)
        return abandon(Step::Name, named);
    // The copy's name must be on the disk before the caller removes the source.
    m_fs.fsync(toDir);
    return result;
}

int SafeCopy::giveName(int dir, const QByteArray &temporary, const QByteArray &name, Naming naming,
                       QByteArray &finalName)
{
    NoReplace::Namer namer;
    // Exact tries n = 1 alone. Numbered goes on to the next n only on EEXIST; any other error
    // would meet each name alike and ends the search.
    const int last = naming == Naming::Numbered ? DiskName::kMaxNumbered : 1;
    for (int n = 1; n <= last; ++n) {
        const QByteArray target = DiskName::numbered(name, n);
        const int err = namer.name(m_fs, dir, temporary, dir, target);
        if (err == 0)
            finalName = target;
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

int SafeCopy::copyContent(int from, int to)
{
    char buffer[256 * 1024];
    for (;;) {
        const ssize_t got = m_fs.read(from, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // fromRawData() wraps the buffer without copying it, so the bytes must be written before
        // the next read overwrites them.
        if (const int err = m_fs.writeAll(to, QByteArray::fromRawData(buffer, qsizetype(got))))
            return err;
    }
}

int SafeCopy::removeStaleParts(FileSystem &fs, int dirFd, DiskName::Maker maker)
{
    // A descriptor of its own, so that reading the entries does not move dirFd's directory
    // position.
    const int listing = fs.openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    std::vector<QByteArray> names;
    fs.readDirectory(listing, names);
    int removed = 0;
    for (const QByteArray &name : names) {
        struct stat st;
        // Not following links makes a symbolic link under a part's name show as a link, which is
        // not a regular file and stays.
        if (!DiskName::isHidden(name, maker, DiskName::Use::Part) ||
            fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (fs.unlinkAt(dirFd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace tovix
