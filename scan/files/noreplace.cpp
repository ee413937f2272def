// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/noreplace.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace NoReplace {

bool unsupported(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

int Namer::name(FileSystem &fs, int fromDir, const QByteArray &from, int toDir,
                const QByteArray &to)
{
    const char *f = from.constData();
    const char *t = to.constData();
    // The ways are tried in order within one call, each falling through to the next; m_way only
    // moves forward, so later calls skip what was refused.
    if (m_way == Way::Rename) {
        if (fs.renameNoReplace(fromDir, f, toDir, t) == 0)
            return 0;
        if (!unsupported(errno))
            return errno;
        m_way = Way::Link;
    }
    if (m_way == Way::Link) {
        if (fs.linkAt(fromDir, f, toDir, t) == 0) {
            // The file already has its new name here, so the result is 0 whatever this removal
            // returns.
            fs.unlinkAt(fromDir, f, 0);
            return 0;
        }
        // EPERM is how Linux reports a file system without hard links, so it too leads on to the
        // placeholder.
        if (errno != EPERM && !unsupported(errno))
            return errno;
        m_way = Way::Placeholder;
    }
    // O_EXCL makes the claim atomic: a taken name fails with EEXIST, and the replacing rename
    // below then lands on our own empty file.
    const int placeholder = fs.openAt(toDir, t, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (placeholder < 0)
        return errno;
    fs.close(placeholder);
    if (fs.renameAt(fromDir, f, toDir, t) != 0) {
        const int err = errno;
        fs.unlinkAt(toDir, t, 0); // the empty placeholder of our own
        return err;
    }
    return 0;
}

int name(FileSystem &fs, int fromDir, const QByteArray &from, int toDir, const QByteArray &to)
{
    return Namer().name(fs, fromDir, from, toDir, to);
}

} // namespace NoReplace

} // namespace tovix
