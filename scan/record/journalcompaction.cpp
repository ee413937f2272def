// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/journalcompaction.h"

#include "scan/files/diskname.h"
#include "scan/record/journalfile.h"
#include "scan/record/journalformat.h"

#include <QHash>
#include <QSet>

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace JournalCompaction {

namespace {

using JournalFormat::Move;

// Whether nothing of the run can be restored any more.
bool settled(FileSystem &fs, int holdingFd, const JournalFormat::Run &run)
{
    if (run.damagedLines > 0)
        return false;
    for (const Move &move : run.moves) {
        if (move.restored || move.state == Move::State::NotMoved)
            continue;
        if (move.state == Move::State::Unfinished)
            return false; // its file may be in Tovix_Temp under a numbered name
        struct stat st;
        if (fs.statAt(holdingFd, move.heldName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT)
            return false;
    }
    return true;
}

QSet<qint64> droppableRuns(FileSystem &fs, int holdingFd, const JournalFormat::Content &content)
{
    QHash<qint64, int> runsOfId;
    for (const JournalFormat::Run &run : content.runs)
        ++runsOfId[run.id];
    QSet<qint64> drop;
    // The newest run stays: the next run's id follows it, and restore with
    // no run given means it.
    for (qsizetype r = 0; r + 1 < content.runs.size(); ++r) {
        const JournalFormat::Run &run = content.runs.at(r);
        if (runsOfId.value(run.id) == 1 && settled(fs, holdingFd, run))
            drop.insert(run.id);
    }
    return drop;
}

// The run id a line is of; 0 for a line with none.
qint64 runIdOf(const QByteArray &line)
{
    const qsizetype first = line.indexOf('\t');
    if (first < 0)
        return 0;
    const qsizetype second = line.indexOf('\t', first + 1);
    bool ok = false;
    const qint64 id = line.mid(first + 1, second < 0 ? -1 : second - first - 1).toLongLong(&ok);
    return ok ? id : 0;
}

} // namespace

Result compact(FileSystem &fs, int holdingFd)
{
    Result result;
    JournalFormat::Content content;
    if ((result.error = JournalFile::read(fs, holdingFd, content)))
        return result;
    if (content.droppedLines > 0)
        return result; // not all of it read: nothing is known to be droppable
    const QSet<qint64> drop = droppableRuns(fs, holdingFd, content);
    if (drop.isEmpty())
        return result;

    const int source = JournalFile::openChecked(fs, holdingFd, O_RDONLY);
    if (source < 0) {
        result.error = errno;
        return result;
    }
    QByteArray temporary;
    int target = -1;
    for (int attempt = 1; attempt <= 100 && target < 0; ++attempt) {
        temporary = DiskName::journalCompacting(attempt);
        target = fs.openAt(holdingFd, temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (target < 0 && errno != EEXIST)
            break;
    }
    if (target < 0) {
        result.error = errno;
        fs.close(source);
        return result;
    }

    QByteArray out = QByteArray(JournalFormat::kFirstLine) + '\n';
    int err = 0;
    qint64 longLines = 0;
    bool endsInNewline = true;
    const int readError = JournalFile::readLines(
        fs, source,
        [&](const QByteArray &line, bool cutShort) {
            if (err || line == JournalFormat::kFirstLine || drop.contains(runIdOf(line)))
                return;
            // Kept as it was, a line cut short too: the next writer ends it.
            out += line;
            if (!cutShort)
                out += '\n';
            if (out.size() >= 256 * 1024) {
                err = fs.writeAll(target, out);
                out.clear();
            }
        },
        longLines, endsInNewline);
    fs.close(source);
    if (!err)
        err = readError;
    if (!err)
        err = fs.writeAll(target, out);
    if (!err && fs.fsync(target) != 0)
        err = errno;
    if (fs.close(target) != 0 && !err)
        err = errno;
    // The new file is whole on the disk before its name replaces the old.
    if (!err && fs.renameAt(holdingFd, temporary.constData(), holdingFd, DiskName::kJournal) != 0)
        err = errno;
    if (err) {
        fs.unlinkAt(holdingFd, temporary.constData(), 0); // ours, made just now
        result.error = err;
        return result;
    }
    fs.fsync(holdingFd);
    result.replaced = true;
    result.runsDropped = drop.size();
    return result;
}

} // namespace JournalCompaction

} // namespace tovix
