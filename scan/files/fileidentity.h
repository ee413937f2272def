// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <sys/stat.h>

namespace tovix {

// Which file, in which state: enough to tell that a file was replaced or
// rewritten since it was decoded.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    // The inode's change time: any write or change of metadata sets it, and no
    // program can set it back, so a file rewritten in place with its
    // modification time restored still shows a change.
    qint64 changedNs = 0;

    static FileIdentity of(const struct stat &st)
    {
        return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    }
    bool isValid() const { return size >= 0; }
    bool operator==(const FileIdentity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
    // The same file, its length and modification time unchanged: all a
    // rename, a new link or a chmod leave as they were.
    bool sameButChangeTime(const FileIdentity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
};

} // namespace tovix
