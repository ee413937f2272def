// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/journalfile.h"

#include "scan/files/diskname.h"
#include "scan/record/journalcompaction.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

int JournalFile::openChecked(FileSystem &fs, int holdingFd, int flags)
{
    // O_NONBLOCK: a FIFO put in its place must not hang the run.
    const int fd =
        fs.openAt(holdingFd, DiskName::kJournal, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool statOk = fs.fstat(fd, &st) == 0;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (!statOk || !S_ISREG(st.st_mode) || (writing && st.st_nlink > 1)) {
        const int err = !statOk ? errno : S_ISREG(st.st_mode) ? EMLINK : EINVAL;
        fs.close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int JournalFile::readLines(FileSystem &fs, int fd,
                           const std::function<void(const QByteArray &, bool)> &take,
                           qint64 &longLines, bool &endsInNewline)
{
    endsInNewline = true;
    QByteArray carry;
    bool skipping = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = fs.read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        endsInNewline = buffer[got - 1] == '\n';
        qsizetype start = 0;
        for (qsizetype i = 0; i < got; ++i) {
            if (buffer[i] != '\n')
                continue;
            if (!skipping) {
                carry.append(buffer + start, i - start);
                take(carry, false);
            }
            carry.clear();
            skipping = false;
            start = i + 1;
        }
        if (!skipping) {
            carry.append(buffer + start, got - start);
            if (carry.size() > kMaxLine) {
                carry.clear();
                skipping = true;
                ++longLines;
            }
        }
    }
    if (!carry.isEmpty())
        take(carry, true);
    return 0;
}

int JournalFile::readContent(FileSystem &fs, int fd, JournalFormat::Content &content,
                             bool &endsInNewline)
{
    return readLines(
        fs, fd,
        [&](const QByteArray &line, bool cutShort) {
            if (cutShort)
                ++content.skippedLines; // written by a run that was killed
            else
                content.addLine(line);
        },
        content.skippedLines, endsInNewline);
}

int JournalFile::read(FileSystem &fs, int holdingFd, JournalFormat::Content &content)
{
    const int fd = openChecked(fs, holdingFd, O_RDONLY);
    if (fd < 0)
        return errno;
    bool endsInNewline = true;
    const int err = readContent(fs, fd, content, endsInNewline);
    fs.close(fd);
    return err;
}

int JournalFile::open(int holdingFd, bool compact)
{
    close();
    m_error = 0;
    struct stat st;
    m_created = m_fs.statAt(holdingFd, DiskName::kJournal, &st, AT_SYMLINK_NOFOLLOW) != 0;
    // Only a file this big is read whole to be compacted; a failed compaction
    // leaves the journal as it was, and the run goes on with it.
    if (compact && !m_created && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_size > JournalCompaction::kCompactAbove)
        JournalCompaction::compact(m_fs, holdingFd);
    m_fd = openChecked(m_fs, holdingFd, O_RDWR | O_APPEND | O_CREAT);
    if (m_fd < 0)
        return m_error = errno;
    return 0;
}

int JournalFile::startAppending(int holdingFd, bool endsInNewline)
{
    m_flusher.start(m_fd, m_created ? holdingFd : -1);
    // A line cut short by a kill is ended, so the next one stands on its own.
    QByteArray head;
    if (!endsInNewline)
        head += '\n';
    if (m_created)
        head += QByteArray(JournalFormat::kFirstLine) + '\n';
    if (!head.isEmpty())
        return append(head);
    return 0;
}

int JournalFile::openForAppend(int holdingFd, JournalFormat::Content &content)
{
    if (const int err = open(holdingFd, true))
        return err;
    bool endsInNewline = true;
    if (const int err = readContent(m_fs, m_fd, content, endsInNewline)) {
        close();
        return m_error = err;
    }
    return startAppending(holdingFd, endsInNewline);
}

int JournalFile::openForNewRun(int holdingFd, qint64 &lastRunId)
{
    struct stat st;
    char last = '\n';
    for (bool compacted = false;; compacted = true) {
        lastRunId = 0;
        if (const int err = open(holdingFd, compacted))
            return err;
        last = '\n';
        qint64 lastRunAt = 0;
        int err = m_fs.fstat(m_fd, &st) == 0 ? 0 : errno;
        if (!err && st.st_size > 0) {
            const ssize_t got = m_fs.readAt(m_fd, &last, 1, st.st_size - 1);
            if (got != 1)
                err = got < 0 ? errno : EIO;
        }
        if (!err)
            err = lastRunIdFromEnd(m_fs, m_fd, st.st_size, lastRunId, lastRunAt);
        if (err) {
            close();
            return m_error = err;
        }
        // Compacted when the lines since the last run line, that run's and
        // its restores', took the file past a multiple of the compaction
        // size: at most once for each such stretch of growth, so that a long
        // journal that cannot be compacted is not read whole by every run.
        constexpr qint64 size = JournalCompaction::kCompactAbove;
        if (compacted || lastRunId == 0 || st.st_size <= size ||
            lastRunAt / size == st.st_size / size)
            break;
    }
    return startAppending(holdingFd, last == '\n');
}

int JournalFile::lastRunIdFromEnd(FileSystem &fs, int fd, qint64 size, qint64 &lastRunId,
                                  qint64 &lastRunAt)
{
    // Chunks from the end, each with the start of the line it ends in carried
    // to the one before: memory stays at a chunk and a line.
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray pending;   // the start of a line whose beginning is further back
    bool inLong = false;  // inside a line longer than kMaxLine: skipped
    bool lastPart = true; // the bytes after the last newline: cut short, or none
    auto check = [&](const QByteArray &line) {
        JournalFormat::Run run;
        if (JournalFormat::parseRunLine(line, run)) {
            lastRunId = run.id;
            return true;
        }
        return false;
    };
    QByteArray chunk;
    for (qint64 pos = size; pos > 0;) {
        const qint64 length = qMin(kChunk, pos);
        pos -= length;
        chunk.resize(length);
        for (qint64 done = 0; done < length;) {
            const ssize_t got =
                fs.readAt(fd, chunk.data() + done, size_t(length - done), off_t(pos + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got < 0 ? errno : EIO; // shrunk under us
            done += got;
        }
        qsizetype end = chunk.size();
        for (qsizetype i = chunk.size() - 1; i >= 0; --i) {
            if (chunk.at(i) != '\n')
                continue;
            if (!lastPart && !inLong && check(chunk.mid(i + 1, end - i - 1) + pending)) {
                lastRunAt = pos + i + 1;
                return 0;
            }
            lastPart = inLong = false;
            pending.clear();
            end = i;
        }
        if (!inLong) {
            pending.prepend(chunk.constData(), end);
            if (pending.size() > kMaxLine) {
                pending.clear();
                inLong = true;
            }
        }
    }
    if (!lastPart && !inLong)
        check(pending); // the file's first line, at 0
    return 0;
}

int JournalFile::append(const QByteArray &lines)
{
    if (m_fd < 0)
        return m_error ? m_error : EBADF;
    if (!m_error)
        m_error = m_flusher.error();
    if (m_error)
        return m_error;
    // Kept open on a failure until close(): the flusher may be using it.
    return m_error = m_fs.writeAll(m_fd, lines);
}

void JournalFile::requestSync()
{
    if (m_fd >= 0 && !m_error)
        m_flusher.request();
}

int JournalFile::sync(const std::function<void()> &keepAlive)
{
    if (m_fd < 0)
        return m_error ? m_error : EBADF;
    if (m_error)
        return m_error;
    m_flusher.request();
    if (const int err = m_flusher.finish(keepAlive)) {
        m_error = err;
        close();
    }
    return m_error;
}

void JournalFile::close()
{
    m_flusher.stop();
    if (m_fd >= 0)
        m_fs.close(m_fd);
    m_fd = -1;
}

} // namespace tovix
