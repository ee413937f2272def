#pragma once

#include "scan/files/filesystem.h"
#include "scan/record/journalformat.h"

#include <QByteArray>
#include <QList>

#include <vector>

// What a folder's journal says of its runs, joined with what is on disk now:
// whether each moved file is still in Tovix_Temp as it was moved, was put
// back, was changed since or is gone, and where the file it was judged the
// same as is now. It only reads: it writes nothing and holds no lock.
class ReviewModel
{
public:
    enum class State {
        Moved,      // in Tovix_Temp as the run left it
        PutBack,    // the journal records its restore
        Changed,    // something else has its name in Tovix_Temp now
        Missing,    // nothing has its name in Tovix_Temp
        NotMoved,   // the move failed
        Unfinished, // the run stopped between intent and outcome
    };
    struct Row
    {
        qint64 run = 0;
        JournalFormat::Move move;
        State state = State::Missing;
        // The pair's other file as found now: in the folder, or in Tovix_Temp
        // when it moved (in this run, before or after). Empty when not found.
        QByteArray keptName;
        bool keptInHolding = false;
        qint64 keptLength = -1; // now; -1 when not found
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

    // Opens the folder and its Tovix_Temp and reads the journal. Returns 0,
    // EWOULDBLOCK when a run holds the folder, ENOENT when there is no
    // Tovix_Temp or no journal, or the errno of the failure.
    int open(const QByteArray &folder);
    // Reads the journal and the disk again, after a put-back or a swap.
    int refresh();

    const QByteArray &folder() const { return m_folder; }
    int folderFd() const { return m_folderFd; }
    int holdingFd() const { return m_holdingFd; }
    qint64 skippedLines() const { return m_content.skippedLines; }

    // Newest first.
    const QList<RunInfo> &runs() const { return m_runs; }
    // The moves of one run, in the order they happened.
    QList<Row> rows(qint64 run) const;

    static State stateOf(FileSystem &fs, int holdingFd, const JournalFormat::Move &move);

private:
    void close();

    FileSystem &m_fs;
    QByteArray m_folder;
    int m_folderFd = -1;
    int m_holdingFd = -1;
    JournalFormat::Content m_content;
    // Per run of m_content.runs, per move: its state as found at the last read.
    std::vector<std::vector<State>> m_states;
    QList<RunInfo> m_runs;
};
