// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QScrollBar>

namespace tovix {

// A horizontal scroll bar that sets one level. It moves by 1 for an arrow,
// a click on the track or a key, and reports only completed changes: a
// dragged thumb counts once, when it is released.
class LevelScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    LevelScrollBar(int minimum, int maximum, int value, QWidget *parent = nullptr);

protected:
    // Qt's scroll bars invert their keys, so Right would lower the value.
    void keyPressEvent(QKeyEvent *event) override;
    // Qt's styles draw no focus on a scroll bar, but the keyboard's place must
    // show: a line in the highlight colour around the bar, seen in any theme.
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tovix
