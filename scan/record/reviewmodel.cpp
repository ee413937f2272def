// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/reviewmodel.h"

#include "scan/files/diskname.h"
#include "scan/files/folderlock.h"
#include "scan/files/holdingfolder.h"
#include "scan/record/journalfile.h"
#include "scan/record/recordedfile.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace {

using JournalFormat::Move;

// Whatever the journal's reader let through, a name is looked up only as one
// entry of its folder, never Tovix_Temp itself or the journal.
bool isFolderEntry(const QByteArray &name)
{
    return JournalFormat::isSingleName(name) && name != DiskName::kHoldingFolder;
}

bool isHoldingEntry(const QByteArray &name)
{
    return JournalFormat::isSingleName(name) && name != DiskName::kJournal;
}

} // namespace

ReviewModel::ReviewModel(FileSystem &fs) : m_fs(fs) {}

ReviewModel::~ReviewModel()
{
    close();
}

void ReviewModel::close()
{
    // A descriptor of -1 means not open, and both go back to -1 below, so calling this twice
    // closes nothing a second time; openFolder() and the destructor both rely on that.
    if (m_holdingFd >= 0)
        m_fs.close(m_holdingFd);
    if (m_folderFd >= 0)
        m_fs.close(m_folderFd);
    m_holdingFd = m_folderFd = -1;
}

double ReviewModel::Row::share() const
{
    // -1 stands for no share to show, and a sample count of zero never reaches the division. 45
    // agreed points of 60 give 0.75.
    if (move.agreedPoints < 0 || move.samplePoints <= 0)
        return -1.0;
    return double(move.agreedPoints) / double(move.samplePoints);
}

int ReviewModel::openFolder(const QByteArray &folder, int folderFd)
{
    // The old folder's state is dropped before anything is opened, so a failed open leaves an
    // empty model rather than the previous folder's runs. Runs kept by addRun() go too; this is
    // the only place that forgets them.
    close();
    m_folder = folder;
    m_content = {};
    m_added.clear();
    recompute();
    // Opening "." through the given descriptor yields one of the model's own, so close() never
    // closes the caller's. The folder's name then serves path() alone.
    m_folderFd = folderFd >= 0 ? m_fs.openAt(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                               : m_fs.openAt(AT_FDCWD, folder.constData(),
                                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return errno;
    // When this fails the folder's descriptor stays open, which is how open() tells a folder
    // without a usable Tovix_Temp from one that could not be opened at all.
    m_holdingFd = HoldingFolder::open(m_fs, m_folderFd, O_CLOEXEC);
    if (m_holdingFd < 0)
        return errno;
    return 0;
}

OpenOutcome ReviewModel::open(const QByteArray &folder)
{
    const int err = openFolder(folder);
    // Tests the descriptor, not the error: with only Tovix_Temp failing to open, the lock is still
    // tried first, so a folder in use is reported busy.
    if (m_folderFd < 0)
        return OpenOutcome::ofRecord(err);
    {
        // The lock object lives only for this block, as a probe for a run at work. Only Busy stops
        // the review; with any other outcome it goes on to read.
        FolderLock lock;
        if (lock.acquire(m_fs, m_folderFd).kind() == OpenOutcome::Busy)
            return OpenOutcome::busy();
    }
    return err ? OpenOutcome::ofRecord(err) : refresh();
}

OpenOutcome ReviewModel::refresh()
{
    // Read into a local, so that a journal that cannot be read leaves the runs and rows shown so
    // far untouched.
    JournalFormat::Content content;
    const int err = JournalFile::read(m_fs, m_holdingFd, content);
    if (err)
        return OpenOutcome::ofRecord(err);
    setJournal(content);
    return {};
}

void ReviewModel::setJournal(const JournalFormat::Content &journal)
{
    // Added runs go back on after the journal's own, where they count as the newest.
    m_content = journal;
    m_content.runs += m_added;
    recompute();
}

void ReviewModel::addRun(const JournalFormat::Run &run)
{
    // Kept twice: in the content to be shown now, and in m_added so that the next setJournal()
    // does not lose it.
    m_added.append(run);
    m_content.runs.append(run);
    recompute();
}

// A symbolic link is not followed and so is no regular file. `st` is meaningful only when this
// returns true.
bool ReviewModel::regularFile(int dirFd, const QByteArray &name, struct stat &st) const
{
    return dirFd >= 0 && m_fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// Works in two passes: the first indexes moves by original and by held name, the second looks each
// move up on disk. find() needs both the indexes and the results of later moves, so neither the
// passes nor the backward order can be swapped.
void ReviewModel::recompute()
{
    const QList<JournalFormat::Run> &runs = m_content.runs;
    m_found.assign(size_t(runs.size()), {});
    m_movesOf.clear();
    m_heldBy.clear();
    for (qsizetype r = 0; r < runs.size(); ++r) {
        m_found[size_t(r)].resize(size_t(runs[r].moves.size()));
        for (qsizetype m = 0; m < runs[r].moves.size(); ++m) {
            const Move &move = runs[r].moves[m];
            // A dry run's plan names where each file would go, too.
            if (!move.heldName.isEmpty())
                m_heldBy.insert({r, move.heldName}, m);
            // Positions are appended in rising order, and heldByLaterMove() depends on it to stop
            // early.
            if (move.state == Move::State::Moved)
                m_movesOf[move.name].append({r, m});
        }
    }
    // Newest first: where a file went next is known before the move before it.
    m_runs.clear();
    for (qsizetype r = runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = runs[r];
        RunInfo info;
        info.id = run.id;
        info.time = run.time;
        info.settings = run.settings;
        info.files = run.files;
        info.ended = run.ended;
        info.stopped = run.stopped;
        for (qsizetype m = run.moves.size() - 1; m >= 0; --m) {
            const Found found = find(run.moves[m], {r, m});
            // Stored at once, since the lookup of an older move of the same name reads it.
            m_found[size_t(r)][size_t(m)] = found;
            // This counts what the journal says, the next what the disk shows: five moves with two
            // put back give 5 moved and 3 still held.
            if (run.moves[m].state == Move::State::Moved)
                ++info.moved;
            if (found.state == MoveState::Held)
                ++info.stillHeld;
        }
        m_runs.append(info);
    }
}

// The first match decides: the held file, then the original name, then a later move of that name,
// and last what the journal alone can tell.
ReviewModel::Found ReviewModel::find(const Move &move, Position at) const
{
    using State = Move::State;
    Found found;
    if (move.state == State::NotMoved) {
        found.state = MoveState::NotMoved;
        found.moved = inFolder(move.name, at);
        return found;
    }
    const bool heldNameOk = move.state == State::Moved && isHoldingEntry(move.heldName);
    // The file at the held name as the restore would check it. One whose
    // bytes cannot be read to tell is shown where it is; its restore says
    // why it cannot be put back.
    RecordedFile::Check held;
    if (heldNameOk && m_holdingFd >= 0)
        held = RecordedFile::check(m_fs, m_holdingFd, move.heldName, RecordedFile::heldBy(move));
    // A move with a restore on record never comes out as Held, even if a matching file lies at its
    // held name.
    if (!move.restored && (held.verdict == RecordedFile::Verdict::Same ||
                           held.verdict == RecordedFile::Verdict::Unreadable)) {
        found.state = MoveState::Held;
        found.moved = {Place::Holding, move.heldName, qint64(held.st.st_size)};
        return found;
    }
    if (!isFolderEntry(move.name))
        return found; // Missing
    // Under its name: back by a restore on record, or the moved file itself
    // (a restore ended before it recorded, a move by hand), or, for a move
    // cut short, never taken.
    struct stat st;
    if (regularFile(m_folderFd, move.name, st)) {
        // Either identity will do, because a file copied across file systems has another inode
        // than the original. The held one counts only when valid, so an unset identity matches
        // nothing.
        const FileIdentity there = JournalFormat::recordedIdentity(st);
        const bool itself =
            there == move.identity || (move.heldIdentity.isValid() && there == move.heldIdentity);
        // After a recorded restore any regular file under the name counts, so one edited since is
        // still shown as put back.
        if (move.restored || itself) {
            found.state = move.state == State::Unfinished && !move.restored ? MoveState::NotMoved
                                                                            : MoveState::PutBack;
            found.moved = {Place::Folder, move.name, qint64(st.st_size)};
            return found;
        }
    }
    // Put back, and moved again by a later run since.
    const Place later = heldByLaterMove(move.name, at);
    // A recorded restore is PutBack even when the file is found nowhere; its place is then empty.
    if (move.restored || later.found()) {
        found.state = MoveState::PutBack;
        found.moved = later;
        return found;
    }
    if (move.state == State::Unfinished)
        found.state = MoveState::Unfinished;
    else if (held.verdict != RecordedFile::Verdict::Gone)
        found.state = MoveState::Changed;
    return found;
}

// Walks back from the newest move of the name and stops at `after` itself. With moves at {1,0},
// {3,2} and {4,0} and `after` {1,0}, it tries {4,0}, then {3,2}. Their entries in m_found must be
// filled already.
ReviewModel::Place ReviewModel::heldByLaterMove(const QByteArray &name, Position after) const
{
    const auto moves = m_movesOf.constFind(name);
    if (moves == m_movesOf.cend())
        return {};
    for (qsizetype i = moves->size() - 1; i >= 0 && moves->at(i) > after; --i) {
        const Position at = moves->at(i);
        const Found &found = m_found[size_t(at.run)][size_t(at.move)];
        if (found.state == MoveState::Held)
            return found.moved;
    }
    return {};
}

// No identity is compared: whatever regular file has the name now is the answer, and later moves
// are asked only when there is none.
ReviewModel::Place ReviewModel::inFolder(const QByteArray &name, Position after) const
{
    struct stat st;
    if (isFolderEntry(name) && regularFile(m_folderFd, name, st))
        return {Place::Folder, name, qint64(st.st_size)};
    return heldByLaterMove(name, after);
}

ReviewModel::Place ReviewModel::keptOf(const Move &move, Position at) const
{
    if (!move.keptInHolding)
        return inFolder(move.keptName, at);
    // Judged the same as a file this run had moved already: wherever that
    // move's file is now.
    const auto earlier = m_heldBy.constFind({at.run, move.keptName});
    // Only a move before this one in the same run counts. If move 2 was matched with the file move
    // 0 took, this gives move 0's current place, which is the folder once that file is back.
    if (earlier != m_heldBy.cend() && *earlier < at.move)
        return m_found[size_t(at.run)][size_t(*earlier)].moved;
    struct stat st;
    if (isHoldingEntry(move.keptName) && regularFile(m_holdingFd, move.keptName, st))
        return {Place::Holding, move.keptName, qint64(st.st_size)};
    return {};
}

// The caller must pass a valid position. The move's own place comes from the last recompute(),
// while the kept file may be looked up on disk at each call.
ReviewModel::Row ReviewModel::rowAt(Position at) const
{
    const JournalFormat::Run &run = m_content.runs[at.run];
    const Found &found = m_found[size_t(at.run)][size_t(at.move)];
    Row row;
    row.run = run.id;
    row.move = run.moves[at.move];
    row.state = found.state;
    row.moved = found.moved;
    row.kept = keptOf(row.move, at);
    return row;
}

QList<ReviewModel::Row> ReviewModel::rows(qint64 runId) const
{
    qsizetype r = m_content.runs.size() - 1;
    // An id found nowhere ends at -1, which rowsAt() answers with an empty list.
    while (r >= 0 && m_content.runs[r].id != runId)
        --r;
    return rowsAt(r);
}

QList<ReviewModel::Row> ReviewModel::rowsAt(qsizetype index) const
{
    QList<Row> rows;
    if (index < 0 || index >= m_content.runs.size())
        return rows;
    rows.reserve(m_content.runs[index].moves.size());
    for (qsizetype m = 0; m < m_content.runs[index].moves.size(); ++m)
        rows.append(rowAt({index, m}));
    return rows;
}

ReviewModel::Row ReviewModel::row(qint64 runId, qint64 seq) const
{
    const QList<JournalFormat::Run> &runs = m_content.runs;
    // By the journal's index where it has one, so that a restore of a whole
    // journal costs no square.
    qsizetype r = -1;
    // The pointer becomes an index only if it lies inside this very list, since subtracting
    // pointers into different arrays is undefined. Otherwise the search below finds the run, the
    // last one first.
    if (const JournalFormat::Run *run = m_content.findRun(runId);
        run && run >= runs.constData() && run < runs.constData() + runs.size())
        r = run - runs.constData();
    for (qsizetype i = runs.size() - 1; r < 0 && i >= 0; --i)
        if (runs[i].id == runId)
            r = i;
    if (r < 0)
        return {};
    const QList<Move> &moves = runs[r].moves;
    qsizetype m = -1;
    if (const Move *move = m_content.findMove(runId, seq);
        move && move >= moves.constData() && move < moves.constData() + moves.size())
        m = move - moves.constData();
    for (qsizetype i = moves.size() - 1; m < 0 && i >= 0; --i)
        if (moves[i].seq == seq)
            m = i;
    return m < 0 ? Row() : rowAt({r, m});
}

// The descriptor stays the model's: callers must not close it, and it ends with close() or the
// next openFolder().
int ReviewModel::dirFd(const Place &place) const
{
    switch (place.where) {
    case Place::Folder:
        return m_folderFd;
    case Place::Holding:
        return m_holdingFd;
    case Place::Nowhere:
        break;
    }
    return -1;
}

// Built from the name given to openFolder(), not from the descriptor: "/photos" and "a.jpg" give
// "/photos/a.jpg". A file found nowhere has an empty path.
QByteArray ReviewModel::path(const Place &place) const
{
    if (!place.found())
        return {};
    return m_folder + '/' +
           (place.where == Place::Holding ? DiskName::inHolding(place.name) : place.name);
}

} // namespace tovix
