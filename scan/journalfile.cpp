/*
 * Reads the journal in a holding folder and appends to it, with flushes handed to m_flusher.
 * openForAppend() first reads the existing lines into the caller's content, then starts the
 * flusher and writes any line ending or first line that is needed. After that append() writes,
 * while requestSync() and sync() ask for flushes. The first error stays in m_error and stops
 * further writing until the next openForAppend().
 */
#include "journalfile.h"

#include <fcntl.h>

#include <cerrno>

namespace {

// Far more than the longest line written: two escaped 255-byte names.
constexpr qsizetype kMaxLine = 16 * 1024;

} // namespace

int JournalFile::openChecked(FileSystem &fs, int holdingFd, int flags)
{
    // O_NONBLOCK: a FIFO put in its place must not hang the run.
    const int fd = fs.openAt(holdingFd, JournalFormat::kFileName,
                             flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool statOk = fs.fstat(fd, &st) == 0;
    if (!statOk || !S_ISREG(st.st_mode)) {
        // A file of the wrong type sets no errno, so EINVAL stands for it. It is stored after
        // close(), which may change errno.
        const int err = statOk ? EINVAL : errno;
        fs.close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Lines may straddle two reads, so carry keeps the unfinished tail: "ab" at the end of one read
// and "c\n" at the start of the next give the line "abc".
int JournalFile::readLines(FileSystem &fs, int fd, JournalFormat::Content &content,
                           bool &endsInNewline)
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
                content.addLine(carry);
            }
            carry.clear();
            skipping = false;
            start = i + 1;
        }
        if (!skipping) {
            carry.append(buffer + start, got - start);
            // An unfinished line past 16384 bytes is dropped and counted once; skipping then
            // passes over the rest up to its newline, so carry cannot grow without limit.
            if (carry.size() > kMaxLine) {
                carry.clear();
                skipping = true;
                ++content.skippedLines;
            }
        }
    }
    if (!carry.isEmpty())
        ++content.skippedLines; // cut short: written by a run that was killed
    return 0;
}

int JournalFile::read(FileSystem &fs, int holdingFd, JournalFormat::Content &content)
{
    const int fd = openChecked(fs, holdingFd, O_RDONLY);
    if (fd < 0)
        return errno;
    bool endsInNewline = true;
    const int err = readLines(fs, fd, content, endsInNewline);
    fs.close(fd);
    return err;
}

int JournalFile::openForAppend(int holdingFd, JournalFormat::Content &content)
{
    close();
    m_error = 0;
    struct stat st;
    // Asked before the open, because O_CREAT would leave no way to tell a new file from an old
    // one.
    m_created = m_fs.statAt(holdingFd, JournalFormat::kFileName, &st, AT_SYMLINK_NOFOLLOW) != 0;
    m_fd = openChecked(m_fs, holdingFd, O_RDWR | O_APPEND | O_CREAT);
    if (m_fd < 0)
        return m_error = errno;
    bool endsInNewline = true;
    if (const int err = readLines(m_fs, m_fd, content, endsInNewline)) {
        close();
        return m_error = err;
    }
    // Must come before append(), which asks the flusher for its error: start() clears one left
    // from an earlier file. The folder is passed only for a new file, whose name needs flushing
    // too.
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

int JournalFile::append(const QByteArray &lines)
{
    if (m_fd < 0)
        return m_error ? m_error : EBADF;
    // Picks up a flush that failed in the background since the last call.
    if (!m_error)
        m_error = m_flusher.error();
    if (m_error)
        return m_error;
    // A failure midway can leave part of a line in the file; the next openForAppend() ends it with
    // a newline.
    for (qsizetype done = 0; done < lines.size();) {
        const ssize_t put = m_fs.write(m_fd, lines.constData() + done, size_t(lines.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // Kept open until close(): the flusher may be using it.
            return m_error = put < 0 ? errno : ENOSPC;
        }
        done += put;
    }
    return 0;
}

void JournalFile::requestSync()
{
    // Returns no result: a failed flush shows up in a later append() or sync().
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
        // Kept through close(), so later calls return this error and not EBADF.
        m_error = err;
        close();
    }
    return m_error;
}

void JournalFile::close()
{
    // The flusher stops first, since its thread may still be in an fsync on this descriptor, whose
    // number could be reused once closed.
    m_flusher.stop();
    if (m_fd >= 0)
        m_fs.close(m_fd);
    m_fd = -1;
}
