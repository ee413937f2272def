// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>

namespace tovix {

// A command button that Return and Enter press when it has the keyboard, as
// Space does. Qt gives Return only to a dialog's default buttons, and these
// buttons are no one's default: the window is not a dialog.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace tovix
