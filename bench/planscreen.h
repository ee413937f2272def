// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/plantablemodel.h"
#include "window/reviewwindow.h"

#include <QTableView>

namespace tovix {

// Whether every row a plan window's table shows has its thumbnail: the
// first screen filled, as the plan benchmarks wait for it.
inline bool planScreenFilled(const ReviewWindow &window)
{
    const QTableView *table = window.table();
    const int first = table->rowAt(0);
    int last = table->rowAt(table->viewport()->height() - 1);
    if (last < 0)
        last = window.planModel()->rowCount() - 1;
    if (first < 0)
        return false;
    for (int r = first; r <= last; ++r)
        if (window.planModel()
                ->index(r, PlanTableModel::FileColumn)
                .data(Qt::DecorationRole)
                .isNull())
            return false;
    return true;
}

} // namespace tovix
