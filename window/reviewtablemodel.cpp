// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/reviewtablemodel.h"

#include "window/reviewtexts.h"

#include <QFile>

namespace tovix {

namespace {

// Keys: the row's generation, its number and which of its two files.
constexpr int kRowBits = 31;

} // namespace

// Shows one run's moves to a view and fetches their pictures as they are needed. data() goes
// through picture(), which returns a cached result or sends the loader a request under a key made
// by keyOf(); when the loader reports that key ready, pictureReady() turns it back into a row and
// column and has the view ask again. setRows() starts a new generation of keys, so late answers
// for earlier rows are dropped. Results and ticks are held by move number, not by row, and ticks
// exist only while a grouping is set.
ReviewTableModel::ReviewTableModel(ThumbnailLoader &loader, int thumbnailSide, QObject *parent)
    : QAbstractTableModel(parent), m_loader(loader), m_side(thumbnailSide)
{
    connect(&m_loader, &ThumbnailLoader::ready, this, &ReviewTableModel::pictureReady);
}

void ReviewTableModel::setRows(const QList<ReviewModel::Row> &rows)
{
    beginResetModel();
    m_rows = rows;
    // Row numbers start over with the new rows, so the old keys must stop matching. The grouping
    // is not touched here: it holds until setGrouping() or clearGrouping().
    ++m_generation;
    m_loader.clear();
    endResetModel();
}

void ReviewTableModel::setResult(qint64 seq, const QString &text)
{
    m_results.insert(seq, text);
    // If no row has this number, the text simply waits in m_results until such a row is set.
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_rows.at(r).move.seq == seq)
            emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
}

int ReviewTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ReviewTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

quint64 ReviewTableModel::keyOf(int row, bool kept) const
{
    // From the low end: one bit for the kept file, 31 bits of row, then the generation. Generation
    // 2, row 5, kept gives (2 << 32) | 10 | 1 = 8589934603. pictureReady() takes it apart again,
    // so the two must change together.
    return (m_generation << (kRowBits + 1)) | (quint64(row) << 1) | (kept ? 1u : 0u);
}

namespace {

// Any place other than Holding counts as the target folder, so found() has to be checked first, as
// requestFor() does.
ThumbnailLoader::Folder folderOf(const ReviewModel::Place &place)
{
    return place.where == ReviewModel::Place::Holding ? ThumbnailLoader::HoldingFolder
                                                      : ThumbnailLoader::TargetFolder;
}

} // namespace

bool ReviewTableModel::requestFor(int row, bool kept, ThumbnailLoader::Request &request) const
{
    const ReviewModel::Row &r = m_rows.at(row);
    const ReviewModel::Place &place = kept ? r.kept : r.moved;
    // On false the request is left unfilled and must not be sent.
    if (!place.found() || !JournalFormat::isSingleName(place.name))
        return false;
    request.side = m_side;
    request.folder = folderOf(place);
    request.name = place.name;
    // Only files of one length can be the same bytes.
    if (!kept && r.kept.found() && r.kept.length == r.moved.length) {
        // The answer comes back as sameBytes in the moved picture's result, where the likeness
        // column looks for it; the kept picture's request never asks for the comparison.
        request.otherFolder = folderOf(r.kept);
        request.otherName = r.kept.name;
    }
    return true;
}

// Null means either that the picture is still to come or that it cannot be requested; data()
// leaves the cell without a picture in both cases. Until a result is cached, each call sends the
// request again under the same key.
const ThumbnailLoader::Result *ReviewTableModel::picture(int row, bool kept) const
{
    const quint64 key = keyOf(row, kept);
    if (const ThumbnailLoader::Result *result = m_loader.cached(key))
        return result;
    ThumbnailLoader::Request request;
    if (requestFor(row, kept, request))
        m_loader.request(key, request);
    return nullptr;
}

QString ReviewTableModel::fileText(int row, bool kept) const
{
    // Both names come from the recorded move, so a file that is gone can still be named.
    const ReviewModel::Row &r = m_rows.at(row);
    const QByteArray &name = kept ? r.move.keptName : r.move.name;
    const qint64 length = kept ? r.kept.length : r.move.identity.size;
    QString text = QFile::decodeName(name) + QLatin1Char('\n') + ReviewTexts::length(length);
    const quint64 key = keyOf(row, kept);
    // Looks in the cache without requesting. The line with the size or the failure appears once
    // the decoration role has had the picture loaded and pictureReady() has refreshed the cell.
    if (const ThumbnailLoader::Result *result = m_loader.cached(key)) {
        const QString note = ReviewTexts::picture(result->failure, result->naturalSize);
        if (!note.isEmpty())
            text += QLatin1Char('\n') + note;
    } else if (kept && !r.kept.found()) {
        // requestFor() refuses a file that was not found, so no decode will ever report on it and
        // the text must say so itself.
        text += QStringLiteral("\n見つかりません");
    }
    return text;
}

QVariant ReviewTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const int row = index.row();
    const ReviewModel::Row &r = m_rows.at(row);
    // A move without a place in the grouping falls back to its own number; with no grouping set,
    // that applies to all the rows and gives the order of the move numbers.
    if (role == GroupOrderRole)
        return m_grouping.orderOfSeq.value(r.move.seq, r.move.seq);
    if (role == Qt::CheckStateRole && index.column() == MovedColumn && tickable(row))
        return m_grouping.ticked.contains(r.move.seq) ? Qt::Checked : Qt::Unchecked;
    if (role == LikenessRole) {
        const double share = r.share();
        // A negative share means unknown. 2.0 lies above 1.0, full agreement, so an ascending sort
        // gives 0.79, 1.0, then the unknown ones.
        return share < 0 ? 2.0 : share;
    }
    switch (index.column()) {
    case MovedColumn:
    case KeptColumn: {
        const bool kept = index.column() == KeptColumn;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return fileText(row, kept);
        if (role == Qt::DecorationRole) {
            const ThumbnailLoader::Result *result = picture(row, kept);
            if (result && !result->image.isNull())
                return result->image;
            return {};
        }
        break;
    }
    case LikenessColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            // Equal bytes outrank the sampled share, but are known only once the moved file's
            // picture is cached; until then the share is shown.
            const ThumbnailLoader::Result *result = m_loader.cached(keyOf(row, false));
            if (result && result->sameBytes)
                return QStringLiteral("同一のファイル");
            return ReviewTexts::share(r.share());
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    case StateColumn:
        if ((role == Qt::DisplayRole || role == Qt::AccessibleTextRole) && m_grouped)
            return QStringLiteral("グループ %1\n").arg(m_grouping.groupOfSeq.value(r.move.seq)) +
                   ReviewTexts::state(r.state);
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return ReviewTexts::state(r.state);
        break;
    case ResultColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return m_results.value(r.move.seq);
        break;
    }
    return {};
}

QVariant ReviewTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case MovedColumn:
        return QStringLiteral("移動したファイル");
    case KeptColumn:
        return QStringLiteral("同じと判定したファイル");
    case LikenessColumn:
        return QStringLiteral("一致");
    case StateColumn:
        return QStringLiteral("状態");
    case ResultColumn:
        return QStringLiteral("結果");
    }
    return {};
}

void ReviewTableModel::pictureReady(quint64 key)
{
    // A result requested before the last setRows() carries an older generation, and its row number
    // would now point at another move.
    if ((key >> (kRowBits + 1)) != m_generation)
        return;
    // The mask removes the generation: the low part 11 of the example in keyOf() gives row 5, and
    // its last bit says kept.
    const int row = int((key >> 1) & ((quint64(1) << kRowBits) - 1));
    if (row >= m_rows.size())
        return;
    const bool kept = key & 1;
    const int column = kept ? KeptColumn : MovedColumn;
    // A moved picture also brings sameBytes, so its refresh runs on through the likeness column.
    // This relies on the enum's order, moved, kept, likeness.
    emit dataChanged(index(row, column), index(row, kept ? KeptColumn : LikenessColumn));
}

void ReviewTableModel::setGrouping(const RunGroups::Grouping &grouping)
{
    // A full reset, because the grouping changes the ticks, the sort role and the state text of
    // many rows at once.
    beginResetModel();
    m_grouping = grouping;
    m_grouped = true;
    endResetModel();
}

void ReviewTableModel::clearGrouping()
{
    // Without a grouping nothing would change, and a needless reset would cost the view its
    // selection.
    if (!m_grouped)
        return;
    beginResetModel();
    m_grouping = {};
    m_grouped = false;
    endResetModel();
}

bool ReviewTableModel::tickable(int row) const
{
    // data(), setData(), flags() and untickedSeqs() all rely on this test, so a tick that is shown
    // can also be changed and counted.
    return m_grouped && m_rows.at(row).state == MoveState::Held;
}

QList<qint64> ReviewTableModel::untickedSeqs() const
{
    QList<qint64> seqs;
    // In row order, not group order; empty while no grouping is set.
    for (int r = 0; r < m_rows.size(); ++r)
        if (tickable(r) && !m_grouping.ticked.contains(m_rows.at(r).move.seq))
            seqs.append(m_rows.at(r).move.seq);
    return seqs;
}

bool ReviewTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The index must be checked before tickable(), which reads m_rows at that row.
    if (!index.isValid() || index.column() != MovedColumn || role != Qt::CheckStateRole ||
        !tickable(index.row()))
        return false;
    const qint64 seq = m_rows.at(index.row()).move.seq;
    // Only a full check counts as ticked; a partial one takes the tick off.
    if (value.toInt() == Qt::Checked)
        m_grouping.ticked.insert(seq);
    else
        m_grouping.ticked.remove(seq);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ReviewTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == MovedColumn && tickable(index.row()))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

} // namespace tovix
