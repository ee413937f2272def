#pragma once

#include "filesystem.h"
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
    explicit JournalFile(FileSystem &fs) : m_fs(fs) {}
    ~JournalFile() { close(); }
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    // Opens it for appending, creating it when missing, and reads what it
    // holds. Returns 0 or the errno (ELOOP for a link, EINVAL for anything
    // that is not a regular file).
    int openForAppend(int holdingFd, JournalFormat::Content &content);
    // Opens it for reading only; ENOENT when there is none.
    static int read(FileSystem &fs, int holdingFd, JournalFormat::Content &content);

    // Appends whole lines; an fsync makes them durable. Once a write fails,
    // every later append fails too: a line cut short is never followed by
    // more, and the journal stays readable.
    int append(const QByteArray &lines);
    int sync();
    void close();
    bool isOpen() const { return m_fd >= 0; }

private:
    static int openChecked(FileSystem &fs, int holdingFd, int flags);
    // Reads the whole file line by line; a line longer than any the journal
    // writes is skipped, so a damaged file cannot take unbounded memory.
    static int readLines(FileSystem &fs, int fd, JournalFormat::Content &content,
                         bool &endsInNewline);

    FileSystem &m_fs;
    int m_fd = -1;
    int m_holdingFd = -1;
    bool m_created = false;
    int m_error = 0;
};
