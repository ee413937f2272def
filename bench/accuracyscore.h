// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSet>
#include <QString>

#include <cmath>
#include <map>
#include <vector>

namespace tovix {

// One file moved by a scan, and the file of the pair that made it go.
struct Move
{
    QString moved;
    QString partner; // empty when not known
};

// What a scan's moves cost the user. A move is false when it takes the last
// file of its picture out of the folder; every other move takes a surplus copy.
struct Score
{
    int trueMoves = 0;
    int falseMovesCount = 0;
    int surplus = 0;
    std::map<QString, int> falseByKind;
    std::vector<QString> movedNames;

    int moves() const { return trueMoves + falseMovesCount; }
    int falseMoves() const { return falseMovesCount; }
    int surplusLeft() const { return surplus - trueMoves; }
    double precision() const { return moves() ? double(trueMoves) / moves() : NAN; }
    double recall() const { return surplus ? double(trueMoves) / surplus : NAN; }
    QSet<QString> movedSet() const { return QSet<QString>(movedNames.begin(), movedNames.end()); }
};

struct TruthEntry
{
    QString picture;
    QString kind;
    QString set;
    QString source;
};

// The ground truth beside the corpus folder: which picture each file shows.
struct Truth
{
    std::map<QString, TruthEntry> files;

    bool load(const QString &path);
    int pictureCount() const;
    int setCount() const;
    // Files beyond the first of each picture: what a perfect scan moves.
    int surplus() const;
    Score score(const std::vector<Move> &moves) const;
};

} // namespace tovix
