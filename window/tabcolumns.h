// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFontMetricsF>
#include <QString>

class QLabel;

namespace tovix {

// Columns of a text that separates them with tabs, such as the summary's
// "重複ファイル数\t1" above "エラー数\t\t1": one tab after a long caption,
// two after a short one, meant to reach the same column. Qt's tab stops
// (every eight average character widths) put them at two places.
namespace TabColumns {

// The distance between tab stops at which every line's text after its tabs
// starts at the same place; 0 when the text has no such distance.
qreal aligningDistance(const QString &text, const QFontMetricsF &metrics);

// Draws the label's plain text with that distance from now on, and makes
// room for it. A label whose text has no tabs is left as it is.
void align(QLabel *label);

} // namespace TabColumns

} // namespace tovix
