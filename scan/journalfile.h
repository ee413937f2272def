#pragma once

#include "filesystem.h"
#include "flushthread.h"
#include "journalformat.h"

#include <QByteArray>

#include <functional>

// The journal file ".tovix-journal" in the holding folder, reached only
// relative to the open holding folder and only through the FileSystem seam.
// A symbolic link, a FIFO or anything else that is not a regular file in its
// place is refused, never followed or written.
class JournalFile
{
public:
    explicit JournalFile(FileSystem &fs, FlushThread::Mode flushing = FlushThread::Mode::Background)
        : m_fs(fs), m_flusher(fs, flushing)
    {
    }
    ~JournalFile() { close(); }
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    // Opens it for appending, creating it when missing, and reads what it
    // holds. Returns 0 or the errno (ELOOP for a link, EINVAL for anything
    // that is not a regular file).
    int openForAppend(int holdingFd, JournalFormat::Content &content);
    // Opens it for reading only; ENOENT when there is none.
    static int read(FileSystem &fs, int holdingFd, JournalFormat::Content &content);

    // Appends whole lines. Once a write or a flush fails, every later append
    // fails too, with that errno: a line cut short is never followed by more,
    // and the journal stays readable.
    int append(const QByteArray &lines);
    // Asks for the lines appended so far to be flushed to the disk, without
    // waiting for it; a failure shows at a later append or sync().
    void requestSync();
    // Waits until every line appended so far is on the disk, calling
    // keepAlive every few milliseconds meanwhile; 0 or the errno.
    int sync(const std::function<void()> &keepAlive = {});
    // Waits for the flush under way, if any.
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The first append's or flush's errno that failed; 0 while all went well.
    int error() const { return m_error ? m_error : m_flusher.error(); }

private:
    static int openChecked(FileSystem &fs, int holdingFd, int flags);
    // Reads the whole file line by line; a line longer than any the journal
    // writes is skipped, so a damaged file cannot take unbounded memory.
    static int readLines(FileSystem &fs, int fd, JournalFormat::Content &content,
                         bool &endsInNewline);

    FileSystem &m_fs;
    FlushThread m_flusher;
    int m_fd = -1;
    bool m_created = false;
    int m_error = 0;
};
