// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/plan.h"
#include "window/thumbnailloader.h"

#include <QAbstractTableModel>
#include <QHash>

namespace tovix {

// A plan as table rows, group by group: first the file that stays, then each
// file that would move, with its tick, its thumbnail, the file it was judged
// the same as and how many sample points agreed. The plan itself is the
// window's; this shows it and turns the ticks.
class PlanTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        TickColumn,
        FileColumn,
        SameAsColumn,
        AgreementColumn,
        ResultColumn,
        ColumnCount
    };

    struct Row
    {
        int group = -1;
        int file = -1;
        int move = -1; // -1 for the file that stays
    };

    PlanTableModel(Plan &plan, ThumbnailLoader &loader, int thumbnailSide,
                   QObject *parent = nullptr);

    // Rows again from the plan, after its groups were turned.
    void rebuild(bool leastAlikeFirst);
    const Row &row(int r) const { return m_rows.at(r); }
    int rowOfFile(int file) const;
    // What an apply said of a move; kept over rebuild().
    void setResult(int move, const QString &text);
    // Once applied, the ticks are the record of what was asked.
    void setTicksEnabled(bool enabled);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The loader's key of a file's thumbnail, and the request for it.
    quint64 keyOf(int file) const;
    ThumbnailLoader::Request requestFor(int file) const;
    // "114 / 144 点が一致", as the run counted it; the same bytes said so.
    static QString agreement(const PlanMove &move);

private:
    QString fileText(int file) const;
    void pictureReady(quint64 key);

    Plan &m_plan;
    ThumbnailLoader &m_loader;
    int m_side;
    bool m_ticksEnabled = true;
    QList<Row> m_rows;
    QHash<int, int> m_rowOfFile;
    QHash<int, QString> m_results;
};

} // namespace tovix
