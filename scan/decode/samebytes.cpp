// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/samebytes.h"

#include "scan/decode/picturedecoder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace tovix {

namespace {

// Returns a descriptor the caller must close, or -1 with nothing left open; size is set only on
// success.
int openRegular(FileSystem &fs, int dirFd, const QByteArray &name, qint64 &size)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps a FIFO
    // without a writer from blocking the open before fstat can reject it.
    const int fd =
        fs.openAt(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fs.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fs.close(fd);
        return -1;
    }
    size = qint64(st.st_size);
    return fd;
}

// Fills the buffer unless the file ends first; the count read, -1 on failure.
qint64 readFull(FileSystem &fs, int fd, char *buffer, qint64 size)
{
    // A read may return less than asked, so done carries the offset into the next one.
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = fs.read(fd, buffer + done, size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

bool sameBytes(FileSystem &fs, int dirFd1, const QByteArray &name1, int dirFd2,
               const QByteArray &name2)
{
    qint64 size1 = 0;
    qint64 size2 = 0;
    const int fd1 = openRegular(fs, dirFd1, name1, size1);
    if (fd1 < 0)
        return false;
    const int fd2 = openRegular(fs, dirFd2, name2, size2);
    if (fd2 < 0) {
        fs.close(fd1);
        return false;
    }
    // A mismatch here skips the loop but still reaches both closes below.
    bool same = size1 == size2 && size1 <= DecodeLimits::MaxFileBytes;
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray a(kChunk, Qt::Uninitialized);
    QByteArray b(kChunk, Qt::Uninitialized);
    // For two files of 65536 bytes, left starts at 65537: the first pass compares 65536, the
    // second asks for 1, gets 0 and ends the loop. Empty files ask for 1 at once.
    for (qint64 left = size1 + 1; same && left > 0;) {
        // One byte past the length: a file that grew since is not the same.
        const qint64 want = qMin(kChunk, left);
        const qint64 gotA = readFull(fs, fd1, a.data(), want);
        const qint64 gotB = readFull(fs, fd2, b.data(), want);
        // The sign is tested first: two failed reads would otherwise match at -1 and hand memcmp a
        // huge length.
        same = gotA >= 0 && gotA == gotB &&
               std::memcmp(a.constData(), b.constData(), size_t(gotA)) == 0;
        if (gotA < want)
            break;
        left -= want;
    }
    fs.close(fd1);
    fs.close(fd2);
    return same;
}

} // namespace tovix
