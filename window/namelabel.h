// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

namespace tovix {

// The name of the file on a canvas, centred. A name wider than the label
// is shortened in the middle on screen, so its start and its extension stay
// readable; text() and the tooltip keep the whole name.
class NameLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setName(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tovix
