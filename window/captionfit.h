// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QList>
#include <QString>

class QWidget;

namespace tovix {

// The window's controls have fixed pixel boxes, made for a 9-point dialog
// font; desktops use 10 to 12 points. This finds the font that fits them:
// the desktop's own family at the largest size, no larger than the
// desktop's, at which every text shows whole in its box.
namespace CaptionFit {

struct Caption
{
    QWidget *control = nullptr;
    // The widest text the control shows; the field and the file names are
    // checked for height only, as they scroll or shorten their text.
    QString widest;
};

QFont fittedFont(const QFont &desktop, const QList<Caption> &captions);

} // namespace CaptionFit

} // namespace tovix
