// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plan/plan.h"

#include "scan/plan/firstticks.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace tovix {

namespace {

// Union-find over the files, for the groups.
struct Joins
{
    std::vector<int> parent;
    explicit Joins(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int root(int i)
    {
        // Each step points a node at its grandparent, which shortens later lookups without
        // changing any root.
        while (parent[size_t(i)] != i)
            i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    }
    // False when the two were joined already.
    bool join(int a, int b)
    {
        a = root(a);
        b = root(b);
        if (a == b)
            return false;
        parent[size_t(b)] = a;
        return true;
    }
};

qint64 pixelCount(const PlanFile &file)
{
    // An unknown size counts as -1, so it ranks below every known one.
    return file.pixels.isValid() ? qint64(file.pixels.width()) * file.pixels.height() : -1;
}

} // namespace

// All checks work on the arguments and locals, so a refused plan leaves the members as they were.
// Names must be unique, each file may move at most once, and no move may close a loop. A group of
// k files therefore has k − 1 moves and exactly one file that stays. turnedBy is only recorded;
// the moves are taken in the direction given.
bool Plan::build(std::vector<PlanFile> files, std::vector<PlanMove> moves, KeepRule turnedBy)
{
    const int n = int(files.size());
    std::vector<int> moveOf(files.size(), -1);
    QSet<QByteArray> names;
    for (const PlanFile &file : files) {
        if (names.contains(file.name))
            return false;
        names.insert(file.name);
    }
    Joins joins(files.size());
    for (size_t m = 0; m < moves.size(); ++m) {
        const PlanMove &move = moves[m];
        // The range tests must come first, as the later ones index by these numbers. join also
        // refuses a file moved onto itself, since both ends share a root.
        if (move.moved < 0 || move.moved >= n || move.kept < 0 || move.kept >= n ||
            moveOf[size_t(move.moved)] >= 0 || !joins.join(move.kept, move.moved))
            return false;
        moveOf[size_t(move.moved)] = int(m);
    }
    m_files = std::move(files);
    m_moves = std::move(moves);
    m_moveOf = std::move(moveOf);
    makeGroups();
    m_keepRule = turnedBy;
    return true;
}

// Groups are numbered by their earliest move: if one group's moves have orders 5 and 2 and
// another's has 3, the first is group 0. Files that no move touches keep group -1.
void Plan::makeGroups()
{
    m_groups.clear();
    m_groupOf.assign(m_files.size(), -1);
    std::vector<int> byOrder(m_moves.size());
    std::iota(byOrder.begin(), byOrder.end(), 0);
    std::stable_sort(byOrder.begin(), byOrder.end(), [&](int a, int b) {
        return m_moves[size_t(a)].order < m_moves[size_t(b)].order;
    });
    Joins joins(m_files.size());
    for (const PlanMove &move : m_moves)
        joins.join(move.kept, move.moved);
    std::vector<int> groupOfRoot(m_files.size(), -1);
    for (int m : byOrder) {
        PlanMove &move = m_moves[size_t(m)];
        int &group = groupOfRoot[size_t(joins.root(move.moved))];
        if (group < 0) {
            group = int(m_groups.size());
            m_groups.push_back({});
            m_groups.back().identical = true;
        }
        move.group = group;
        PlanGroup &g = m_groups[size_t(group)];
        g.moves.push_back(m);
        g.identical = g.identical && move.identical;
        m_groupOf[size_t(move.moved)] = m_groupOf[size_t(move.kept)] = group;
    }
    // The file of a group that has no move of its own is the one that stays.
    for (size_t f = 0; f < m_files.size(); ++f)
        if (m_groupOf[f] >= 0 && m_moveOf[f] < 0)
            m_groups[size_t(m_groupOf[f])].stays = int(f);
    // Remembers the keepers as built, before any turning, so that KeepRule::Bytes can return to
    // them later.
    m_runStays.clear();
    for (const PlanGroup &g : m_groups)
        m_runStays.push_back(g.stays);
}

// Makes `file` the one that stays by reversing each move on the path from it to the present
// keeper. With A moving for B and B for C, turning towards A gives B for A and C for B. Moves off
// the path stay valid, because their kept files still lead to the new keeper. Each move keeps its
// index and its pair, so its signals still apply. The file must belong to a group.
void Plan::turnTowards(int file)
{
    int current = file;
    int move = m_moveOf[size_t(file)];
    m_moveOf[size_t(file)] = -1;
    while (move >= 0) {
        PlanMove &m = m_moves[size_t(move)];
        const int parent = m.kept;
        // Read before the parent's entry is overwritten below, or the rest of the path would be
        // lost.
        const int next = m_moveOf[size_t(parent)];
        m.kept = current;
        m.moved = parent;
        m_moveOf[size_t(parent)] = move;
        current = parent;
        move = next;
    }
    m_groups[size_t(m_groupOf[size_t(file)])].stays = file;
}

int Plan::keeperByRule(size_t group, KeepRule rule) const
{
    if (rule == KeepRule::Bytes)
        return m_runStays[group];
    int best = m_groups[group].stays;
    const auto larger = [&](int a, int b) {
        const PlanFile &fa = m_files[size_t(a)];
        const PlanFile &fb = m_files[size_t(b)];
        if (pixelCount(fa) != pixelCount(fb))
            return pixelCount(fa) > pixelCount(fb);
        if (fa.identity.size != fb.identity.size)
            return fa.identity.size > fb.identity.size;
        // A position not known comes after every known one.
        const quint64 la = quint64(fa.listed), lb = quint64(fb.listed);
        // The index breaks the last tie, so no two files rank equal and the result does not depend
        // on which file stays now. It also makes it harmless that the loop below meets a file
        // several times.
        return la != lb ? la < lb : a < b;
    };
    for (int m : m_groups[group].moves)
        for (int f : {m_moves[size_t(m)].moved, m_moves[size_t(m)].kept})
            if (larger(f, best))
                best = f;
    return best;
}

// Applies the rule to every group, undoing earlier calls of keep where they differ, and then
// replaces all ticks. Ticking comes last because it weighs whether a move's kept file moves
// itself, which turning changes.
void Plan::setKeepRule(KeepRule rule)
{
    m_keepRule = rule;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const int keeper = keeperByRule(g, rule);
        if (keeper != m_groups[g].stays)
            turnTowards(keeper);
    }
    tickFirstMoves();
}

void Plan::keep(int file)
{
    if (file < 0 || size_t(file) >= m_files.size() || m_groupOf[size_t(file)] < 0)
        return;
    // Taken before turning, which clears the file's entry. The same index afterwards holds the
    // reversed move, in which the file formerly kept moves instead; that one is ticked and the
    // others keep their ticks.
    const int move = m_moveOf[size_t(file)];
    if (move < 0)
        return;
    turnTowards(file);
    m_moves[size_t(move)].chosen = true;
}

void Plan::setChosen(int move, bool chosen)
{
    if (move >= 0 && size_t(move) < m_moves.size())
        m_moves[size_t(move)].chosen = chosen;
}

void Plan::tickFirstMoves()
{
    for (size_t m = 0; m < m_moves.size(); ++m)
        m_moves[m].chosen = FirstTicks::ticked(*this, int(m));
}

qint64 Plan::chosenCount() const
{
    return std::count_if(m_moves.cbegin(), m_moves.cend(),
                         [](const PlanMove &m) { return m.chosen; });
}

bool Plan::lessAlike(int a, int b) const
{
    const PlanMove &ma = m_moves[size_t(a)];
    const PlanMove &mb = m_moves[size_t(b)];
    const bool countedA = ma.agreedPoints >= 0 && ma.samplePoints > 0;
    const bool countedB = mb.agreedPoints >= 0 && mb.samplePoints > 0;
    // A pair without a usable count sorts ahead of every counted one.
    if (countedA != countedB)
        return !countedA;
    if (countedA) {
        // Compares the shares without dividing: 90 of 100 against 170 of 200 gives 18000 and
        // 17000, so the second pair is less alike.
        const long double left = static_cast<long double>(ma.agreedPoints) * mb.samplePoints;
        const long double right = static_cast<long double>(mb.agreedPoints) * ma.samplePoints;
        if (left != right)
            return left < right;
    }
    // With equal shares, or no counts on either side, pairs of differing bytes come before
    // identical ones, then the run's order decides.
    if (ma.identical != mb.identical)
        return !ma.identical;
    return ma.order < mb.order;
}

std::vector<int> Plan::movesLeastAlikeFirst(int group) const
{
    // Sorts a copy; the group's own list stays in run order.
    std::vector<int> moves = m_groups[size_t(group)].moves;
    std::stable_sort(moves.begin(), moves.end(), [&](int a, int b) { return lessAlike(a, b); });
    return moves;
}

std::vector<int> Plan::groupsLeastAlikeFirst() const
{
    std::vector<int> least(m_groups.size());
    // front() needs a non-empty list, which holds because makeGroups adds a move to each group as
    // it creates it.
    for (size_t g = 0; g < m_groups.size(); ++g)
        least[g] = movesLeastAlikeFirst(int(g)).front();
    std::vector<int> groups(m_groups.size());
    std::iota(groups.begin(), groups.end(), 0);
    std::stable_sort(groups.begin(), groups.end(), [&](int a, int b) {
        // Groups with at least one non-identical move precede wholly identical ones; within each
        // kind, the group's least alike move decides its place.
        if (m_groups[size_t(a)].identical != m_groups[size_t(b)].identical)
            return !m_groups[size_t(a)].identical;
        return lessAlike(least[size_t(a)], least[size_t(b)]);
    });
    return groups;
}

} // namespace tovix
