// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/scratchfolder.h"

#include "scan/files/folderlisting.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace tovix {

using namespace Fixtures;

// Builds the byte paths of a test's own folder and puts files in it. The path helpers all start
// from root, and add() also appends each name to fs.order, so the order of calls is the listing
// order.
ScratchFolder::~ScratchFolder()
{
    removeTree(root);
}

QByteArray ScratchFolder::path(const QByteArray &name) const
{
    return joinPath(root, name);
}

QByteArray ScratchFolder::holding(const QByteArray &name) const
{
    return name.isEmpty() ? path("Tovix_Temp") : path("Tovix_Temp/" + name);
}

QByteArray ScratchFolder::journalPath() const
{
    return holding(".tovix-journal");
}

QString ScratchFolder::display(const QByteArray &name) const
{
    return QFile::decodeName(path(name));
}

bool ScratchFolder::write(const QByteArray &name, const QByteArray &content) const
{
    return writeFile(path(name), content);
}

void ScratchFolder::add(const QByteArray &name, const QByteArray &content)
{
    // QVERIFY returns from add() on failure, so a file that was not written is never listed.
    QVERIFY(write(name, content));
    fs.order << name;
}

void ScratchFolder::addPair(const QByteArray &stays, const QByteArray &moves, int seed)
{
    const QByteArray content = encode(pattern(seed), "bmp");
    add(stays, content + "longer");
    add(moves, content);
}

void ScratchFolder::holdingHas(const QByteArray &name, const QByteArray &content)
{
    ::mkdir(holding().constData(), 0755);
    // The result of mkdir is not checked, as the folder may exist already; a folder that could not
    // be made shows up here.
    QVERIFY(writeFile(holding(name), content));
}

} // namespace tovix
