// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/rungroups.h"

#include "scan/decode/picturesize.h"
#include "scan/plan/firstticks.h"
#include "scan/plan/plan.h"

namespace tovix {

namespace RunGroups {

namespace {

// Turns a finished run's rows into a plan and reads back an order, group numbers and first ticks,
// all keyed by a move's seq. The table here gives a file one index however many moves name it, so
// moves that share a file meet there. It must be complete before the plan is built, because its
// vector is moved into the plan. When the build fails, rows keep their own order.
struct Files
{
    std::vector<PlanFile> files;
    QHash<QByteArray, int> byKey;

    int add(const QByteArray &key, const ReviewModel::Place &place, qint64 recordedSize,
            quint64 bytesHash, int folderFd, int holdingFd)
    {
        // The first call's place, size and hash stand; a repeated key only returns the index.
        if (const auto found = byKey.constFind(key); found != byKey.cend())
            return *found;
        PlanFile file;
        file.name = key;
        file.identity.size = recordedSize >= 0 ? quint64(recordedSize) : 0;
        file.bytesHash = bytesHash;
        if (place.found())
            file.pixels = PictureSize::read(
                FileSystem::real(),
                place.where == ReviewModel::Place::Holding ? holdingFd : folderFd, place.name);
        files.push_back(file);
        byKey.insert(key, int(files.size() - 1));
        return int(files.size() - 1);
    }
};

} // namespace

Grouping of(const QList<ReviewModel::Row> &rows, int folderFd, int holdingFd)
{
    Grouping grouping;
    Files files;
    std::vector<PlanMove> moves;
    // A moved file is known by its name in the folder and, for a later
    // move's kept file, by the name it took in Tovix_Temp.
    QHash<QByteArray, QByteArray> keyOfHeld;
    for (const ReviewModel::Row &row : rows)
        keyOfHeld.insert(row.move.heldName, "F/" + row.move.name);
    for (const ReviewModel::Row &row : rows) {
        const JournalFormat::Move &m = row.move;
        PlanMove move;
        move.moved =
            files.add("F/" + m.name, row.moved, m.identity.size, m.bytesHash, folderFd, holdingFd);
        // If a.jpg is held as a_1.jpg, a move that kept a_1.jpg there gets F/a.jpg, the index of
        // the moved file. A held name found in no row gets H/, apart from a folder file of that
        // name.
        const QByteArray keptKey =
            m.keptInHolding ? keyOfHeld.value(m.keptName, "H/" + m.keptName) : "F/" + m.keptName;
        move.kept = files.add(keptKey, row.kept, m.keptSize, m.keptBytesHash, folderFd, holdingFd);
        move.order = m.seq;
        move.agreedPoints = m.agreedPoints;
        move.samplePoints = m.samplePoints;
        move.pairSignals = m.pairSignals;
        // Taken after both add calls, since growing the vector would leave earlier references
        // dangling.
        const PlanFile &a = files.files[size_t(move.moved)];
        const PlanFile &b = files.files[size_t(move.kept)];
        // A zero hash never counts as a match, even against another zero.
        move.identical =
            a.bytesHash != 0 && a.bytesHash == b.bytesHash && a.identity.size == b.identity.size;
        moves.push_back(move);
    }
    Plan plan;
    if (!plan.build(std::move(files.files), moves)) {
        // Not trees (a journal written by hand): each move its own group, all ticked.
        for (qsizetype r = 0; r < rows.size(); ++r) {
            grouping.orderOfSeq.insert(rows.at(r).move.seq, r);
            grouping.groupOfSeq.insert(rows.at(r).move.seq, int(r) + 1);
            grouping.ticked.insert(rows.at(r).move.seq);
        }
        return grouping;
    }
    // Runs on across groups: groups of 2 and 3 moves take positions 0-1 and 2-4, with ranks 1 and
    // 2.
    qint64 position = 0;
    int rank = 0;
    for (const int g : plan.groupsLeastAlikeFirst()) {
        ++rank;
        for (const int m : plan.movesLeastAlikeFirst(g)) {
            // order carried seq into the plan, so it leads back from the plan's move index.
            const qint64 seq = plan.moves()[size_t(m)].order;
            grouping.orderOfSeq.insert(seq, position++);
            grouping.groupOfSeq.insert(seq, rank);
            if (FirstTicks::ticked(plan, m))
                grouping.ticked.insert(seq);
        }
    }
    return grouping;
}

} // namespace RunGroups

} // namespace tovix
