// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/flushthread.h"
#include "scan/record/journalformat.h"

#include <QByteArray>

#include <functional>

namespace tovix {

// The journal file ".tovix-journal" in the holding folder, reached only
// relative to the open holding folder and only through the FileSystem seam.
// A symbolic link, a FIFO or anything else that is not a regular file in its
// place is refused, never followed or written; so is, for appending, a file
// with a second hard link, whose other name could be anywhere.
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
    // holds; compacted first when it has grown past
    // JournalCompaction::kCompactAbove. Returns 0 or the errno (ELOOP for a
    // link, EINVAL for anything that is not a regular file, EMLINK for a file
    // with more than one name). Only while the folder is locked.
    int openForAppend(int holdingFd, JournalFormat::Content &content);
    // The same for a new run, which needs only the last run's id: read from
    // the end back to the last run line, so a long journal costs it no memory
    // and only the time of the lines after that run line. Compacted first
    // only when those lines took the file past a multiple of kCompactAbove.
    int openForNewRun(int holdingFd, qint64 &lastRunId);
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

    // Far more than the longest line written: two escaped 255-byte names.
    static constexpr qsizetype kMaxLine = 16 * 1024;
    // Reads the whole file from its position line by line, each without its
    // newline; a line longer than kMaxLine is counted in longLines and
    // skipped, so a damaged file cannot take unbounded memory. A last line
    // without its newline (cut short by a kill) is given with cutShort set.
    static int readLines(FileSystem &fs, int fd,
                         const std::function<void(const QByteArray &line, bool cutShort)> &take,
                         qint64 &longLines, bool &endsInNewline);
    // O_NOFOLLOW, O_NONBLOCK, then a check that it is a regular file (and,
    // writing, one of a single name).
    static int openChecked(FileSystem &fs, int holdingFd, int flags);

private:
    int open(int holdingFd, bool compact);
    static int readContent(FileSystem &fs, int fd, JournalFormat::Content &content,
                           bool &endsInNewline);
    // Reads back from the end of the file to its last whole run line.
    // lastRunAt: where that line starts; 0 when there is none.
    static int lastRunIdFromEnd(FileSystem &fs, int fd, qint64 size, qint64 &lastRunId,
                                qint64 &lastRunAt);
    // The head a new writer appends first: the version line of a new file, or
    // the newline a line cut short by a kill lacks.
    int startAppending(int holdingFd, bool endsInNewline);

    FileSystem &m_fs;
    FlushThread m_flusher;
    int m_fd = -1;
    bool m_created = false;
    int m_error = 0;
};

} // namespace tovix
