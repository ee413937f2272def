// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/ownedfd.h"

#include <QByteArray>

namespace tovix {

// The folder a run works on, from the path as the user gave it: trimmed of
// one trailing "/", checked and opened once. Everything after the open goes
// through its descriptor, whatever the path names later; the path stays for
// what is shown and recorded.
class TargetFolder
{
public:
    enum State {
        Open,
        NotFound,    // nothing there (an empty path too), or a path through something else
        NotAFolder,  // something that is not a folder
        Unreachable, // the path cannot be followed (no search permission, …): systemError()
        Unreadable,  // a folder that cannot be opened: systemError()
    };

    // Looks closer only when the open fails, to say why.
    static TargetFolder open(FileSystem &fs, const QByteArray &path);

    State state() const { return m_state; }
    // A folder is there, whether or not it could be opened.
    bool found() const { return m_state == Open || m_state == Unreadable; }
    int systemError() const { return m_systemError; }
    // Trimmed; wasTrimmed() when a "/" came off the path as given.
    const QByteArray &path() const { return m_path; }
    bool wasTrimmed() const { return m_trimmed; }
    // -1 unless open.
    int fd() const { return m_fd.get(); }
    // Its entries can be looked up through the descriptor (search
    // permission): 0 or the errno.
    int searchError() const;

private:
    explicit TargetFolder(FileSystem &fs) : m_fs(&fs), m_fd(fs) {}

    FileSystem *m_fs;
    OwnedFd m_fd;
    QByteArray m_path;
    State m_state = NotFound;
    int m_systemError = 0;
    bool m_trimmed = false;
};

} // namespace tovix
