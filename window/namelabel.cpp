// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/namelabel.h"

#include <QPainter>
#include <QStyle>

namespace tovix {

// Keeps the whole name as text and tooltip and shortens only a copy at each paint, so a resized
// label fits its name to the new width by itself.
void NameLabel::setName(const QString &name)
{
    setText(name);
    setToolTip(name);
}

void NameLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace tovix
