// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/contentdigest.h"

#include <QCryptographicHash>

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace tovix {

namespace ContentDigest {

QByteArray ofOpenFile(FileSystem &fs, int fd)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = fs.read(fd, buffer.data(), buffer.size());
        if (got == 0)
            return hash.result().toHex();
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        hash.addData(QByteArrayView(buffer.data(), got));
    }
}

QByteArray ofFile(FileSystem &fs, int dirFd, const QByteArray &name, struct stat *st)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = fs.openAt(dirFd, name.constData(), kFlags | O_NOATIME);
    // O_NOATIME is refused with EPERM to a caller who does not own the file.
    if (fd < 0 && errno == EPERM)
        fd = fs.openAt(dirFd, name.constData(), kFlags);
    if (fd < 0)
        return {};
    struct stat own;
    struct stat &seen = st ? *st : own;
    QByteArray digest;
    // The stat comes before the read, so a write during the hashing leaves `st` older than the
    // file, and a later comparison can show it.
    if (fs.fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode))
        digest = ofOpenFile(fs, fd);
    fs.close(fd);
    return digest;
}

bool isDigest(const QByteArray &text)
{
    if (text.size() != kHexLength)
        return false;
    // Uppercase fails, since toHex() gives lowercase.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace ContentDigest

} // namespace tovix
