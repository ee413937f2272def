// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/movestage.h"

#include <QByteArray>

namespace tovix {

// What one move into the holding folder came to, or, in a dry run, would
// come to: the mover's answer, told as it is to whoever records the run.
struct MoveOutcome
{
    bool moved = false;
    QByteArray finalName;              // the name in the holding folder, when moved
    int systemError = 0;               // errno of a failed move
    MoveStage stage = MoveStage::Move; // the step that failed
};

} // namespace tovix
