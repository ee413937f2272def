// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/levelscrollbar.h"

#include <QKeyEvent>
#include <QPainter>

namespace tovix {

// Takes over left and right keys before the base class sees them and turns them into single steps,
// then leaves other keys to it. With tracking off, the value follows a dragged thumb only at its
// release. Painting runs the base class first, so the focus frame lies on top.
LevelScrollBar::LevelScrollBar(int minimum, int maximum, int value, QWidget *parent)
    : QScrollBar(Qt::Horizontal, parent)
{
    setRange(minimum, maximum);
    setSingleStep(1);
    setPageStep(1);
    setValue(value);
    setTracking(false);
    setFocusPolicy(Qt::StrongFocus);
}

void LevelScrollBar::keyPressEvent(QKeyEvent *event)
{
    const bool rightToLeft = isRightToLeft();
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // Right adds a step; in a right-to-left layout the comparison gives true != true, so Right
        // subtracts and Left adds.
        const bool towardsEnd = (event->key() == Qt::Key_Right) != rightToLeft;
        triggerAction(towardsEnd ? SliderSingleStepAdd : SliderSingleStepSub);
        event->accept();
        return;
    }
    QScrollBar::keyPressEvent(event);
}

void LevelScrollBar::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Highlight));
    // A one-pixel pen draws one pixel beyond the rectangle's width and height, so without the -1
    // the right and bottom edges would be clipped.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace tovix
