// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace tovix {

// A folder of its own for one test, removed with all it holds when the test
// is done (names that are not UTF-8 too, which QTemporaryDir cannot remove).
// Names and paths are bytes, as the engine takes them.
struct ScratchFolder
{
    QTemporaryDir dir;
    QByteArray root = QFile::encodeName(dir.path());
    // The real file system, listing the files add() wrote in that order.
    OrderedFileSystem fs;

    ScratchFolder() = default;
    ~ScratchFolder();

    QByteArray path(const QByteArray &name) const;
    // Tovix_Temp, or a name in it.
    QByteArray holding(const QByteArray &name = {}) const;
    QByteArray journalPath() const;
    // A path as the program shows it.
    QString display(const QByteArray &name) const;

    // Writes a file (or one in a subfolder that exists), false if that failed.
    bool write(const QByteArray &name, const QByteArray &content) const;
    // Writes a file the test needs, failing the test if it cannot, and lists
    // it after those added before.
    void add(const QByteArray &name, const QByteArray &content);
    // The picture of that seed, and a longer file of it that stays.
    void addPair(const QByteArray &stays, const QByteArray &moves, int seed);
    // A file already in Tovix_Temp, which is made if it is not there.
    void holdingHas(const QByteArray &name, const QByteArray &content);
};

} // namespace tovix
