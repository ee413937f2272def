// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/reviewmodel.h"
#include "window/rungroups.h"
#include "window/thumbnailloader.h"

#include <QAbstractTableModel>
#include <QHash>

namespace tovix {

// One run's moves as table rows: the moved file and the file it was judged
// the same as, each with its thumbnail, name, length and size in pixels; how
// alike they were; the state; what a put-back did. Thumbnails are asked of the
// loader only when the view asks for a row's picture, that is for the rows on
// screen.
class ReviewTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { MovedColumn, KeptColumn, LikenessColumn, StateColumn, ResultColumn, ColumnCount };
    // For the sort that puts the least alike first; unknown last.
    static constexpr int LikenessRole = Qt::UserRole + 1;
    // For the grouped order: the group's rank, then the move's within it.
    static constexpr int GroupOrderRole = Qt::UserRole + 2;

    ReviewTableModel(ThumbnailLoader &loader, int thumbnailSide, QObject *parent = nullptr);

    void setRows(const QList<ReviewModel::Row> &rows);
    const ReviewModel::Row &row(int r) const { return m_rows.at(r); }
    int rowCountOfRun() const { return int(m_rows.size()); }
    const QList<ReviewModel::Row> &rows() const { return m_rows; }
    // A put-back's or a swap's outcome, by move number; kept over setRows().
    void setResult(qint64 seq, const QString &text);
    void clearResults() { m_results.clear(); }
    // Grouped, as a plan is: each move still held gets a tick, at first as a
    // plan's first moves; none when grouping is cleared.
    void setGrouping(const RunGroups::Grouping &grouping);
    void clearGrouping();
    bool isGrouped() const { return m_grouped; }
    // The moves still held whose tick was taken off.
    QList<qint64> untickedSeqs() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The loader's key of one of a row's pictures.
    quint64 keyOf(int row, bool kept) const;
    // Where the row's files are, for the loader; false when a file cannot be shown.
    bool requestFor(int row, bool kept, ThumbnailLoader::Request &request) const;

private:
    const ThumbnailLoader::Result *picture(int row, bool kept) const;
    QString fileText(int row, bool kept) const;
    void pictureReady(quint64 key);

    ThumbnailLoader &m_loader;
    int m_side;
    quint64 m_generation = 0;
    QList<ReviewModel::Row> m_rows;
    QHash<qint64, QString> m_results;
    bool m_grouped = false;
    RunGroups::Grouping m_grouping;
    bool tickable(int row) const;
};

} // namespace tovix
