// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/scratchfolder.h"

#include <QtGlobal>

namespace tovix {

// Folders with moves on record, for the review window's tests and pictures.
struct ReviewFolder : ScratchFolder
{
    // Pairs of a picture and a longer file of it, then a run that moves the shorter.
    qint64 runOnPairs(int pairs, const char *format = "bmp");
};

} // namespace tovix
