// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>

namespace tovix {

// The exact-match switch: 0 unticked, 1 ticked, 2 greyed. The greyed state
// only comes from a stored setting; a click never leads into it, and a click
// on a greyed switch ticks it, as Qt's own three-state boxes do.
class ExactMatchSwitch : public QCheckBox
{
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

    int value() const;
    // Any value other than 1 or 2 leaves the switch unticked.
    void setValue(int value);

protected:
    void nextCheckState() override;
};

} // namespace tovix
