// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/exactmatchswitch.h"

#include "scan/likeness/comparesettings.h"

namespace tovix {

int ExactMatchSwitch::value() const
{
    switch (checkState()) {
    case Qt::Checked:
        return Itti::Ticked;
    case Qt::PartiallyChecked:
        return Itti::Greyed;
    default:
        return Itti::Unticked;
    }
}

void ExactMatchSwitch::setValue(int value)
{
    // This emits no clicked signal, so Form_Load calls ChkItti_Click itself afterwards.
    setCheckState(value == Itti::Ticked   ? Qt::Checked
                  : value == Itti::Greyed ? Qt::PartiallyChecked
                                          : Qt::Unchecked);
}

void ExactMatchSwitch::nextCheckState()
{
    // Setting the greyed state makes the box tri-state, and the base class would then step from
    // unticked to greyed on a click.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

} // namespace tovix
