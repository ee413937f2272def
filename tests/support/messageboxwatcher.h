// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>

#include <functional>

namespace tovix {

// Answers every message box the application shows: once the box is on
// screen, records what it shows, lets the test look around (onShown), then
// presses its OK button, as a user would.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButtons buttons;
        bool modal = false;
    };

    MessageBoxWatcher();
    ~MessageBoxWatcher() override;

    QList<Box> boxes;
    QStringList texts() const;
    // Runs as the box is about to appear: where a test can place it.
    std::function<void(QMessageBox &)> onShowing;
    // Runs while the box is on screen, before it is answered.
    std::function<void(QMessageBox &)> onShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer(QMessageBox *box);
};

} // namespace tovix
