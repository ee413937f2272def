// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/likeness/comparesettings.h"
#include "scan/record/scanobserver.h"

#include <QByteArray>
#include <QSize>

#include <vector>

namespace tovix {

// Which file of a group stays: the run's own rule (the file with fewer bytes
// moves; on equal lengths, the one later in the listing) or the larger
// picture (more pixels stays, then more bytes, then the earlier listing).
enum class KeepRule { Bytes, Pixels };

// Whether a file found is the one a plan recorded: the same device, inode,
// length and modification time. The change time is left out, as the journal
// leaves it out; a file rewritten with its time set back is told by its
// bytes' hash.
inline bool samePlannedFile(const FileIdentity &found, const FileIdentity &planned)
{
    return found.sameButChangeTime(planned);
}

// One file of the folder that a plan moves or keeps, as the dry run found it.
struct PlanFile
{
    QByteArray name;       // an entry of the folder, the file system's bytes
    qint64 listed = -1;    // its position in the run's listing; -1 when not known
    FileIdentity identity; // device, inode, length and modification time
    quint64 bytesHash = 0; // StableHash::of64 of its bytes; 0 when not known
    QSize pixels;          // as viewers show it; invalid when not known
};

// A pair the run judged the same, and which way it goes: `moved` into
// Tovix_Temp, `kept` the file it was judged the same as. Indexes into the
// plan's files.
struct PlanMove
{
    int moved = -1;
    int kept = -1;
    // The run's number of the move, from 1: the order an apply makes its moves in.
    qint64 order = 0;
    qint64 agreedPoints = -1; // of samplePoints; -1 when not counted
    qint64 samplePoints = 0;
    PairSignals pairSignals; // for the first ticks; not kept in a plan's document
    bool identical = false;  // the two files have the same bytes
    bool chosen = false;     // ticked: an apply makes this move
    int group = -1;
};

// Files joined by the pairs judged the same. Exactly one of them stays.
struct PlanGroup
{
    int stays = -1;
    std::vector<int> moves; // indexes into the plan's moves, in the run's order
    bool identical = false; // every file of it has the same bytes
};

// Every move a run would make, grouped, each with a tick, for the user to
// look at before anything moves. Each file moves at most once and the pairs
// make a tree of each group, so its files can be turned around any one of
// them: making another file the one that stays reverses the pairs on the
// way to it, each keeping the likeness the run counted for it.
class Plan
{
public:
    QByteArray folder; // absolute, the file system's bytes
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
    CompareSettings settings;
    qint64 fileCount = 0; // picture files the run listed
    bool stopped = false; // the run was stopped before its end: moves are missing

    // Builds a plan of the moves as they are turned, by the run itself or, for
    // a plan read back, by the rule named; false (and nothing kept) when the
    // moves do not make trees: a file that moves twice, a pair of one file, a
    // ring of pairs.
    bool build(std::vector<PlanFile> files, std::vector<PlanMove> moves,
               KeepRule turnedBy = KeepRule::Bytes);

    const std::vector<PlanFile> &files() const { return m_files; }
    const std::vector<PlanMove> &moves() const { return m_moves; }
    const std::vector<PlanGroup> &groups() const { return m_groups; }
    KeepRule keepRule() const { return m_keepRule; }

    // Turns every group so that the rule's file stays, and ticks the first
    // moves again (FirstTicks).
    void setKeepRule(KeepRule rule);
    // Makes the file the one that stays in its group. The pair that joined it
    // to the file it was to stay beside is ticked, so that file moves; every
    // other pair keeps its tick.
    void keep(int file);
    void setChosen(int move, bool chosen);
    // Ticks each move as FirstTicks would.
    void tickFirstMoves();

    qint64 chosenCount() const;
    // Whether the move's kept file itself moves in this plan.
    bool keptMoves(int move) const { return m_moves[size_t(move)].kept != stayingOf(move); }
    int stayingOf(int move) const { return m_groups[size_t(m_moves[size_t(move)].group)].stays; }

    // The groups, least alike first: by their least alike move, groups of
    // identical files last, then in the run's order. Each group's moves
    // likewise.
    std::vector<int> groupsLeastAlikeFirst() const;
    std::vector<int> movesLeastAlikeFirst(int group) const;
    // Whether move a's pair was less alike than move b's (a move not counted
    // is the least alike).
    bool lessAlike(int a, int b) const;

private:
    void makeGroups();
    void turnTowards(int file);
    int keeperByRule(size_t group, KeepRule rule) const;

    std::vector<PlanFile> m_files;
    std::vector<PlanMove> m_moves;
    std::vector<PlanGroup> m_groups;
    // Each file's move, -1 for the file that stays.
    std::vector<int> m_moveOf;
    // Each file's group, -1 for a file of no move.
    std::vector<int> m_groupOf;
    // The file of each group that stays as the plan was built: the run's own
    // choice, for a plan a run made.
    std::vector<int> m_runStays;
    KeepRule m_keepRule = KeepRule::Bytes;
};

} // namespace tovix
