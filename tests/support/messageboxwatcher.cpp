// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/messageboxwatcher.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace tovix {

// Filters the events of the whole application while the object lives, so the application must
// exist before it and outlast it. A box's show event queues answer(), which records the box before
// closing it.
MessageBoxWatcher::MessageBoxWatcher()
{
    qApp->installEventFilter(this);
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    qApp->removeEventFilter(this);
}

QStringList MessageBoxWatcher::texts() const
{
    QStringList all;
    for (const Box &box : boxes)
        all << box.text;
    return all;
}

bool MessageBoxWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // The show event comes before the box reaches the screen: answer it from
    // the box's own event loop.
    if (event->type() == QEvent::Show)
        if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            if (onShowing)
                onShowing(*box);
            // With the box as context, the queued call is dropped if the box is destroyed first.
            QTimer::singleShot(0, box, [this, box] { answer(box); });
        }
    // False lets the event go on, so the box really appears.
    return false;
}

void MessageBoxWatcher::answer(QMessageBox *box)
{
    Box seen;
    seen.text = box->text();
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    seen.format = box->textFormat();
    seen.buttons = box->standardButtons();
    seen.modal = QApplication::activeModalWidget() == box;
    boxes << seen;
    if (onShown)
        onShown(*box);
    // A box without an OK button is rejected, so its event loop still ends.
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

} // namespace tovix
