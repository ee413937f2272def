// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/commandline.h"

namespace tovix {

// tovix scan: the window's run on the same engine, without a window. The
// samples' memory budget is derived from the machine unless given (tests).
int runScan(const CommandLine::ScanArguments &arguments, qint64 memoryBudget = 0);

} // namespace tovix
