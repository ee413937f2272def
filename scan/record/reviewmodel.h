// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/openoutcome.h"
#include "scan/record/journalformat.h"
#include "scan/record/movestate.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <vector>

namespace tovix {

// What a folder's journal says of its runs, joined with what is on disk now:
// for each move, its state (MoveState) and where its two files are, the
// moved one and the one it was judged the same as. A file is followed
// through the journal's later moves: a kept file that a later run moved is
// found in Tovix_Temp under that move's held name, a moved file put back is
// found under its name again. Every front end renders from this one model.
//
// Only entries directly in the folder and directly in its Tovix_Temp are
// looked at, through the descriptors opened here and the FileSystem seam,
// never following a link. It only reads: it writes nothing and holds no lock.
class ReviewModel
{
public:
    // One file of a move, where it is now.
    struct Place
    {
        enum Where { Folder, Holding, Nowhere };
        Where where = Nowhere;
        QByteArray name;    // in the folder, or in Tovix_Temp when Holding
        qint64 length = -1; // now; -1 when nowhere
        bool found() const { return where != Nowhere; }
    };
    struct Row
    {
        qint64 run = 0;
        JournalFormat::Move move;
        MoveState state = MoveState::Missing;
        Place moved; // the file the move took
        Place kept;  // the file it was judged the same as
        // The share of sample points that agreed, 0..1; -1 when not on record.
        double share() const;
    };
    struct RunInfo
    {
        qint64 id = 0;
        QByteArray time;
        CompareSettings settings;
        qint64 files = 0;
        qint64 moved = 0;     // moves that moved a file
        qint64 stillHeld = 0; // of those, still in Tovix_Temp as moved
        bool ended = false;
        bool stopped = false;
    };

    explicit ReviewModel(FileSystem &fs = FileSystem::real());
    ~ReviewModel();
    ReviewModel(const ReviewModel &) = delete;
    ReviewModel &operator=(const ReviewModel &) = delete;

    // For a review: opens the folder and its Tovix_Temp and reads the
    // journal. Busy when a run holds the folder (files move meanwhile: what
    // it would show is already out of date), no journal when there is no
    // folder, Tovix_Temp or journal, or the errno of the failure.
    OpenOutcome open(const QByteArray &folder);
    // Reads the journal and the disk again, after a put-back or a swap.
    OpenOutcome refresh();

    // For a command's report of what it did just now: the folder and its
    // Tovix_Temp only (ENOENT when there is none, which leaves every file in
    // the folder), whoever holds the folder; the moves come from
    // setJournal() and addRun(). folderFd: the folder as the command has it
    // open, opened again through that rather than by its path.
    int openFolder(const QByteArray &folder, int folderFd = -1);
    // The journal as the command has it in memory (a restore's, with its
    // restores recorded), in place of reading it.
    void setJournal(const JournalFormat::Content &journal);
    // A run the journal does not hold: a dry run's plan (its moves NotMoved),
    // or a run whose journal could not be written.
    void addRun(const JournalFormat::Run &run);

    const QByteArray &folder() const { return m_folder; }
    int folderFd() const { return m_folderFd; }
    int holdingFd() const { return m_holdingFd; }
    const JournalFormat::Content &journal() const { return m_content; }
    qint64 skippedLines() const { return m_content.skippedLines; }

    // Newest first.
    const QList<RunInfo> &runs() const { return m_runs; }
    // The moves of one run, in the order they happened.
    QList<Row> rows(qint64 run) const;
    // The moves of journal().runs[index], for a rendering that walks the
    // journal: run ids repeat when two programs wrote at once.
    QList<Row> rowsAt(qsizetype index) const;
    // One move's row; its run 0 when the journal has no such move.
    Row row(qint64 run, qint64 seq) const;

    // The descriptor of the folder a place is in; -1 when it is nowhere.
    int dirFd(const Place &place) const;
    // Its absolute path; empty when it is nowhere.
    QByteArray path(const Place &place) const;

private:
    struct Position
    {
        qsizetype run = 0;
        qsizetype move = 0;
        bool operator>(const Position &o) const
        {
            return run > o.run || (run == o.run && move > o.move);
        }
    };
    // What the last read found of one move's own file.
    struct Found
    {
        MoveState state = MoveState::Missing;
        Place moved;
    };

    void close();
    void recompute();
    Found find(const JournalFormat::Move &move, Position at) const;
    // A regular file directly in that folder, never through a link.
    bool regularFile(int dirFd, const QByteArray &name, struct stat &st) const;
    // A file known by a name in the folder after a position in the journal:
    // there still, or in Tovix_Temp where a later move took it.
    Place inFolder(const QByteArray &name, Position after) const;
    Place heldByLaterMove(const QByteArray &name, Position after) const;
    Place keptOf(const JournalFormat::Move &move, Position at) const;
    Row rowAt(Position at) const;

    FileSystem &m_fs;
    QByteArray m_folder;
    int m_folderFd = -1;
    int m_holdingFd = -1;
    JournalFormat::Content m_content;
    QList<JournalFormat::Run> m_added; // kept over refresh()
    // Per run of m_content.runs, per move: as found at the last read.
    std::vector<std::vector<Found>> m_found;
    // The moves that moved a file, by the name they took it from, in journal order.
    QHash<QByteArray, QList<Position>> m_movesOf;
    // The move of each run that left (a dry run's: would leave) a file under a held name.
    QHash<std::pair<qsizetype, QByteArray>, qsizetype> m_heldBy;
    QList<RunInfo> m_runs;
};

} // namespace tovix
