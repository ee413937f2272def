/*
 * Joins a folder's journal with what the disk holds now. open() gets descriptors for the folder
 * and its Tovix_Temp, and refresh() reads the journal through the second and works out a state for
 * each move. rows() pairs those stored states with a fresh look for the other file, so a row's
 * state is as old as the last refresh while its kept name and length are current.
 */
#include "scan/record/reviewmodel.h"

#include "scan/files/diskname.h"
#include "scan/files/folderlock.h"
#include "scan/record/journalfile.h"

#include <QHash>

#include <fcntl.h>

#include <cerrno>

ReviewModel::ReviewModel(FileSystem &fs) : m_fs(fs) {}

ReviewModel::~ReviewModel()
{
    close();
}

void ReviewModel::close()
{
    if (m_holdingFd >= 0)
        m_fs.close(m_holdingFd);
    if (m_folderFd >= 0)
        m_fs.close(m_folderFd);
    // Reset so that open() can run again on the same object and the destructor never closes a
    // descriptor twice.
    m_holdingFd = m_folderFd = -1;
}

double ReviewModel::Row::share() const
{
    // Uncounted points (-1) and a zero sample both give -1, which also avoids dividing by zero; 45
    // of 60 gives 0.75.
    if (move.agreedPoints < 0 || move.samplePoints <= 0)
        return -1.0;
    return double(move.agreedPoints) / double(move.samplePoints);
}

int ReviewModel::open(const QByteArray &folder)
{
    close();
    m_folder = folder;
    m_content = {};
    m_states.clear();
    m_runs.clear();
    m_folderFd = m_fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return errno;
    {
        // Files move while a run holds the folder: what it would show is
        // already out of date.
        FolderLock lock;
        // Only a lock held elsewhere stops the open; any other lock error is passed over, since
        // nothing here writes.
        if (lock.acquire(m_fs, m_folderFd) == EWOULDBLOCK)
            return EWOULDBLOCK;
    }
    m_holdingFd = m_fs.openAt(m_folderFd, DiskName::kHoldingFolder,
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_holdingFd < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    return refresh();
}

ReviewModel::State ReviewModel::stateOf(FileSystem &fs, int holdingFd,
                                        const JournalFormat::Move &move)
{
    using JournalFormat::Move;
    // Tested first: a file put back has left Tovix_Temp, so the disk check below would call it
    // Missing.
    if (move.restored)
        return State::PutBack;
    if (move.state == Move::State::NotMoved)
        return State::NotMoved;
    if (move.state == Move::State::Unfinished)
        return State::Unfinished;
    struct stat st;
    // The name comes from the journal, so it must be a single entry before it reaches statAt; a
    // path could lead out of Tovix_Temp.
    if (!JournalFormat::isSingleName(move.heldName) ||
        fs.statAt(holdingFd, move.heldName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return State::Missing;
    if (!S_ISREG(st.st_mode))
        return State::Changed;
    FileIdentity now = JournalFormat::recordedIdentity(st);
    return now == move.heldIdentity ? State::Moved : State::Changed;
}

int ReviewModel::refresh()
{
    // Read into a local first, so a failed read leaves the previous content, states and runs in
    // step with each other.
    JournalFormat::Content content;
    const int err = JournalFile::read(m_fs, m_holdingFd, content);
    if (err)
        return err;
    m_content = std::move(content);
    m_states.assign(size_t(m_content.runs.size()), {});
    m_runs.clear();
    // m_states keeps the journal's order while m_runs is filled newest first: of three runs,
    // m_runs[0] describes m_content.runs[2] and m_states[2].
    for (qsizetype r = m_content.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = m_content.runs[r];
        std::vector<State> &states = m_states[size_t(r)];
        states.reserve(size_t(run.moves.size()));
        RunInfo info;
        info.id = run.id;
        info.time = run.time;
        info.settings = run.settings;
        info.files = run.files;
        info.ended = run.ended;
        info.stopped = run.stopped;
        for (const JournalFormat::Move &move : run.moves) {
            const State state = stateOf(m_fs, m_holdingFd, move);
            states.push_back(state);
            // Counted from the journal alone, so a later put-back lowers only stillHeld: five
            // moved and two put back gives 5 and 3.
            if (move.state == JournalFormat::Move::State::Moved)
                ++info.moved;
            if (state == State::Moved)
                ++info.stillHeld;
        }
        m_runs.append(info);
    }
    return 0;
}

QList<ReviewModel::Row> ReviewModel::rows(qint64 runId) const
{
    QList<Row> rows;
    qsizetype r = m_content.runs.size() - 1;
    while (r >= 0 && m_content.runs[r].id != runId)
        --r;
    if (r < 0)
        return rows;
    const JournalFormat::Run &run = m_content.runs[r];
    const std::vector<State> &states = m_states[size_t(r)];
    // A kept file may itself have moved later in the run: where it went.
    QHash<QByteArray, QByteArray> heldNameOf;
    for (const JournalFormat::Move &move : run.moves)
        if (states[size_t(&move - run.moves.constData())] == State::Moved)
            heldNameOf.insert(move.name, move.heldName);
    rows.reserve(run.moves.size());
    for (qsizetype i = 0; i < run.moves.size(); ++i) {
        Row row;
        row.run = run.id;
        row.move = run.moves[i];
        row.state = states[size_t(i)];
        auto found = [&](int dirFd, const QByteArray &name) {
            struct stat st;
            if (!JournalFormat::isSingleName(name) ||
                m_fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                return false;
            row.keptName = name;
            row.keptInHolding = dirFd == m_holdingFd;
            row.keptLength = qint64(st.st_size);
            return true;
        };
        const JournalFormat::Move &move = row.move;
        if (move.keptInHolding)
            found(m_holdingFd, move.keptName);
        else if (!found(m_folderFd, move.keptName))
            found(m_holdingFd, heldNameOf.value(move.keptName));
        rows.append(row);
    }
    return rows;
}
