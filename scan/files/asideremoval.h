// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QByteArray>

#include <sys/stat.h>

#include <functional>

namespace tovix {

// Takes a name away from a file without ever removing another file that a
// program saves at that name meanwhile. Removing by name after a check would:
// most programs save a new version by renaming a new file over the name, and
// one that does so between the check and the removal would lose it. So the
// name is first renamed to a hidden one of this program's own in the same
// folder, the file under it is checked through a descriptor opened without
// following a link, and only that file is removed. A new version saved at
// the name lands on the free name and stays; a file that is not the one meant
// goes back under its name, or beside a new one under a numbered name, never
// over anything.
class AsideRemoval
{
public:
    enum class Outcome {
        Removed,
        Changed,  // not the file meant: it is back, under `keptName`
        Vanished, // nothing had the name
        Failed,   // a file call failed, systemError says why; the file is back
    };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        int systemError = 0;
        QByteArray keptName;    // where a file that was not removed is now
        struct stat aside = {}; // what was found under the hidden name
    };
    using Check = std::function<bool(const struct stat &)>;

    // `hiddenName` gives a new name no listing takes and no picture has, each
    // time it is called.
    AsideRemoval(FileSystem &fs, std::function<QByteArray()> hiddenName);

    Result remove(int dirFd, const QByteArray &name, const Check &isMeant);

    // The hidden name `name` was renamed to; empty, with errno set, when it
    // could not be. Where the file system cannot rename without replacing,
    // the hidden name is looked at first and only a free one taken.
    QByteArray renameAside(int dirFd, const QByteArray &name);
    // Back under `name`, else the first free numbered name; returns the name
    // it got, empty when it stays hidden (a file call failed).
    QByteArray putBack(int dirFd, const QByteArray &aside, const QByteArray &name);

    static bool sameFile(const struct stat &a, const struct stat &b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

private:
    FileSystem &m_fs;
    std::function<QByteArray()> m_hiddenName;
};

} // namespace tovix
