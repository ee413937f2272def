// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/commandbutton.h"

#include <QKeyEvent>

namespace tovix {

void CommandButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    // Other keys, Space among them, and Return with a modifier such as Shift keep the base class's
    // handling.
    QPushButton::keyPressEvent(event);
}

} // namespace tovix
