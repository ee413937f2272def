// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/filebyteshash.h"

#include "scan/files/fileidentity.h"

#include <fcntl.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tovix {

namespace FileBytesHash {

namespace {

// XXH3 read piece by piece: the same 64 bits as StableHash::of64 of the whole.
bool hashOpenFile(FileSystem &fs, int fd, qint64 size, quint64 &hash, int &systemError)
{
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                         &XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK)
        return false;
    std::vector<char> buffer(256 * 1024);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = fs.read(fd, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            systemError = errno;
            return false;
        }
        total += got;
        if (total > size) // growing while it is read: not the file that was opened
            return false;
        XXH3_64bits_update(state.get(), buffer.data(), size_t(got));
    }
    hash = quint64(XXH3_64bits_digest(state.get()));
    return total == size;
}

} // namespace

Read ofFile(FileSystem &fs, int dirFd, const QByteArray &name)
{
    Read read;
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = fs.openAt(dirFd, name.constData(), kFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = fs.openAt(dirFd, name.constData(), kFlags);
    if (fd < 0) {
        read.systemError = errno;
        return read;
    }
    struct stat after;
    read.ok = fs.fstat(fd, &read.st) == 0 && S_ISREG(read.st.st_mode) &&
              read.st.st_size <= kMaxBytes &&
              hashOpenFile(fs, fd, qint64(read.st.st_size), read.hash, read.systemError) &&
              fs.fstat(fd, &after) == 0 && FileIdentity::of(after) == FileIdentity::of(read.st);
    fs.close(fd);
    return read;
}

} // namespace FileBytesHash

} // namespace tovix
