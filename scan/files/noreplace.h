// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <QByteArray>

namespace tovix {

// Naming a file without ever replacing another: a rename that refuses to,
// else a hard link and the old name removed, else (FAT) the new name claimed
// with an empty file made exclusively and the file put over that placeholder.
namespace NoReplace {

// The errors of a file system that cannot do a call as asked (a rename that
// refuses to replace, a link): another way is tried, never a weaker promise.
bool unsupported(int err);

// Names `from` as `to`, remembering which way the file system took, so that
// trying one numbered name after another asks it only once. Returns 0 or the
// errno, EEXIST when `to` is taken. `from` must be a hidden name of this
// program's own: the link route removes it by its name.
class Namer
{
public:
    int name(FileSystem &fs, int fromDir, const QByteArray &from, int toDir, const QByteArray &to);

private:
    enum class Way { Rename, Link, Placeholder };
    Way m_way = Way::Rename;
};

// One name, tried every way from the first.
int name(FileSystem &fs, int fromDir, const QByteArray &from, int toDir, const QByteArray &to);

} // namespace NoReplace

} // namespace tovix
