// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tovix {

// Where the file of one journaled move is now, as the review model finds it
// and as a restore leaves it: the one set of words the review window,
// "tovix review", the reports and the restore's outcomes are rendered from.
enum class MoveState {
    Held,     // in Tovix_Temp, the very file the run moved
    PutBack,  // back under its name in the folder (a later run may have moved it again)
    Changed,  // another file, or this one written to, has its name in Tovix_Temp
    Missing,  // in neither place
    NotMoved, // never moved: the move failed, or was cut short before it took the file
    // Cut short after the file left its name: only the restore's search of
    // the numbered names can tell where it went.
    Unfinished,
};

} // namespace tovix
