// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/accuracyscore.h"

#include <QFile>
#include <QTextStream>

namespace tovix {

// Reads a tab-separated truth table into a map keyed by file name, then judges a list of moves
// against it. load() has to run before the counts and score() mean anything; it skips the first
// line and fails on a row without exactly five columns, keeping the rows already read.
bool Truth::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    QString line;
    in.readLineInto(&line); // header
    while (in.readLineInto(&line)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() != 5)
            return false;
        files[f[0]] = {f[1], f[2], f[3], f[4]};
    }
    return !files.empty();
}

int Truth::pictureCount() const
{
    QSet<QString> pictures;
    for (const auto &[name, e] : files)
        pictures.insert(e.picture);
    return int(pictures.size());
}

int Truth::setCount() const
{
    QSet<QString> sets;
    for (const auto &[name, e] : files)
        sets.insert(e.set);
    return int(sets.size());
}

int Truth::surplus() const
{
    return int(files.size()) - pictureCount();
}

Score Truth::score(const std::vector<Move> &moves) const
{
    std::map<QString, int> left; // files of each picture still in the folder
    for (const auto &[name, e] : files)
        ++left[e.picture];
    Score score;
    score.surplus = surplus();
    for (const Move &m : moves) {
        // Names the truth doesn't know are ignored and don't reach movedNames.
        const auto found = files.find(m.moved);
        if (found == files.end())
            continue;
        const TruthEntry &e = found->second;
        score.movedNames.push_back(m.moved);
        // With three files of a picture, the first two moves leave 2 and 1 and are true; the third
        // leaves 0 and is false.
        if (--left[e.picture] > 0) {
            ++score.trueMoves;
            continue;
        }
        ++score.falseMovesCount;
        QString kind;
        if (e.kind == QLatin1String("crop") || e.kind == QLatin1String("mirror")) {
            kind = e.kind;
        } else {
            // Other kinds are grouped by whether the partner belongs to the same set.
            const auto partner = files.find(m.partner);
            kind = partner == files.end()         ? QStringLiteral("unknown")
                   : partner->second.set == e.set ? QStringLiteral("same set")
                                                  : QStringLiteral("other set");
        }
        ++score.falseByKind[kind];
    }
    return score;
}

} // namespace tovix
