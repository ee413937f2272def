// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plantablemodel.h"

#include "window/plantexts.h"
#include "window/reviewtexts.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

#include <numeric>

namespace tovix {

// Shows a Plan as a table in which each group is one row for the file that stays, followed by a
// row for each of its moves. The table is empty until rebuild lays out the rows and the map from
// file to row. From then on data reads the plan whenever a view asks, and setData writes ticks
// straight back to it. Thumbnails are requested when a view first wants them; the loader's ready
// signal leads to pictureReady, which makes the view ask again.
PlanTableModel::PlanTableModel(Plan &plan, ThumbnailLoader &loader, int thumbnailSide,
                               QObject *parent)
    : QAbstractTableModel(parent), m_plan(plan), m_loader(loader), m_side(thumbnailSide)
{
    connect(&m_loader, &ThumbnailLoader::ready, this, &PlanTableModel::pictureReady);
}

// Replaces rows and map together inside a model reset, so views drop their old indexes. Results
// are left alone: they are keyed by move, not by row, and so stay with their moves in either
// order.
void PlanTableModel::rebuild(bool leastAlikeFirst)
{
    beginResetModel();
    m_rows.clear();
    m_rowOfFile.clear();
    std::vector<int> groups;
    if (leastAlikeFirst) {
        groups = m_plan.groupsLeastAlikeFirst();
    } else {
        groups.resize(m_plan.groups().size());
        // Fills in 0, 1, 2 and so on, which is the plan's own group order.
        std::iota(groups.begin(), groups.end(), 0);
    }
    for (int g : groups) {
        const PlanGroup &group = m_plan.groups()[size_t(g)];
        // The size before the append is the index the new row is about to get, so the insert must
        // come first.
        m_rowOfFile.insert(group.stays, int(m_rows.size()));
        // A move of -1 marks the row of the file that stays; data, setData and flags all test for
        // it before using the move as an index.
        m_rows.append({g, group.stays, -1});
        const std::vector<int> moves =
            leastAlikeFirst ? m_plan.movesLeastAlikeFirst(g) : group.moves;
        for (int m : moves) {
            const int file = m_plan.moves()[size_t(m)].moved;
            m_rowOfFile.insert(file, int(m_rows.size()));
            m_rows.append({g, file, m});
        }
    }
    endResetModel();
}

// Gives -1 for a file without a row, which callers must check before building an index.
int PlanTableModel::rowOfFile(int file) const
{
    return m_rowOfFile.value(file, -1);
}

// The text is stored even if the file has no row at the moment, so a later rebuild can still show
// it.
void PlanTableModel::setResult(int move, const QString &text)
{
    m_results.insert(move, text);
    const int r = rowOfFile(m_plan.moves()[size_t(move)].moved);
    if (r >= 0)
        emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
}

void PlanTableModel::setTicksEnabled(bool enabled)
{
    m_ticksEnabled = enabled;
    // An empty table has no last row to name, so nothing is announced.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, TickColumn), index(int(m_rows.size()) - 1, TickColumn));
}

int PlanTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PlanTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

quint64 PlanTableModel::keyOf(int file) const
{
    // A file's picture is the same however its group is turned.
    return quint64(file);
}

ThumbnailLoader::Request PlanTableModel::requestFor(int file) const
{
    ThumbnailLoader::Request request;
    request.folder = ThumbnailLoader::TargetFolder;
    request.name = m_plan.files()[size_t(file)].name;
    request.side = m_side;
    return request;
}

QString PlanTableModel::agreement(const PlanMove &move)
{
    // Tested before the point counts, so an identical file gets its own wording whatever they
    // hold.
    if (move.identical)
        return QStringLiteral("同一のファイル");
    // A negative count or no sample points gives a dash in place of a ratio; 60 agreed points of
    // 64 would read "60 / 64 点が一致".
    if (move.agreedPoints < 0 || move.samplePoints <= 0)
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2 点が一致").arg(move.agreedPoints).arg(move.samplePoints);
}

QString PlanTableModel::fileText(int file) const
{
    const PlanFile &f = m_plan.files()[size_t(file)];
    QString text =
        QFile::decodeName(f.name) + QLatin1Char('\n') + ReviewTexts::length(f.identity.size);
    if (f.pixels.isValid())
        text += QStringLiteral("\n%1 × %2 画素").arg(f.pixels.width()).arg(f.pixels.height());
    return text;
}

QVariant PlanTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    const bool stays = r.move < 0;
    const PlanGroup &group = m_plan.groups()[size_t(r.group)];
    // Each group opens with the file that stays, set apart.
    if (role == Qt::FontRole && stays) {
        QFont font;
        font.setBold(true);
        return font;
    }
    if (role == Qt::BackgroundRole && stays)
        return QGuiApplication::palette().alternateBase();
    switch (index.column()) {
    case TickColumn:
        // The row that stays has words where the others have a check box, and returns no check
        // state.
        if (stays && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
            return QStringLiteral("残す");
        if (!stays && role == Qt::CheckStateRole)
            return m_plan.moves()[size_t(r.move)].chosen ? Qt::Checked : Qt::Unchecked;
        if (!stays && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
            return QStringLiteral("移動");
        break;
    case FileColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return fileText(r.file);
        if (role == Qt::DecorationRole) {
            const quint64 key = keyOf(r.file);
            // A cached result with a null image counts as an answer too: the cell stays empty and
            // no new request is made at each repaint.
            if (const ThumbnailLoader::Result *result = m_loader.cached(key))
                return result->image.isNull() ? QVariant() : QVariant(result->image);
            // Nothing to show yet; pictureReady announces the cell once the picture is there, and
            // the next call finds it in the cache.
            m_loader.request(key, requestFor(r.file));
            return {};
        }
        break;
    case SameAsColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            if (stays) {
                // The number comes from the group's place in the plan, not from its row, so group
                // index 0 is グループ 1 in either sort order.
                QString text = QStringLiteral("グループ %1\n%2 件を移動")
                                   .arg(r.group + 1)
                                   .arg(group.moves.size());
                if (group.identical)
                    text += QStringLiteral("\nすべて同一のファイル");
                return text;
            }
            // Names the kept file of this very move, not the group's staying file, and adds a line
            // when the plan's keptMoves holds for it.
            const PlanMove &move = m_plan.moves()[size_t(r.move)];
            QString text = QFile::decodeName(m_plan.files()[size_t(move.kept)].name);
            if (m_plan.keptMoves(r.move))
                text += QLatin1Char('\n') + PlanTexts::keptMovesToo();
            return text;
        }
        break;
    case AgreementColumn:
        if (!stays && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
            return agreement(m_plan.moves()[size_t(r.move)]);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    case ResultColumn:
        // In full on hover: the column opens narrow, and elides.
        if (!stays &&
            (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole))
            return m_results.value(r.move);
        break;
    }
    return {};
}

bool PlanTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != TickColumn || role != Qt::CheckStateRole ||
        !m_ticksEnabled)
        return false;
    const Row &r = m_rows.at(index.row());
    if (r.move < 0)
        return false;
    // Only a full tick chooses the move; any other check state, a partial one included, clears it.
    m_plan.setChosen(r.move, value.toInt() == Qt::Checked);
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags PlanTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The index is checked for validity first, since its row is then used to look into m_rows.
    // Disabling ticks removes the flag here and makes setData refuse as well.
    if (index.isValid() && index.column() == TickColumn && m_rows.at(index.row()).move >= 0 &&
        m_ticksEnabled)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant PlanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles keep the base class's answers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TickColumn:
        return QStringLiteral("移動");
    case FileColumn:
        return QStringLiteral("ファイル");
    case SameAsColumn:
        return QStringLiteral("同じと判定したファイル");
    case AgreementColumn:
        return QStringLiteral("一致");
    case ResultColumn:
        return QStringLiteral("結果");
    }
    return {};
}

void PlanTableModel::pictureReady(quint64 key)
{
    const int r = rowOfFile(int(key));
    // The full key is compared because the cast to int can drop high bits: a key of 2^32 + 3 would
    // otherwise pass for file 3.
    if (key < quint64(m_plan.files().size()) && r >= 0)
        emit dataChanged(index(r, FileColumn), index(r, FileColumn));
}

} // namespace tovix
