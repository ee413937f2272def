// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/plan.h"
#include "tests/support/scratchfolder.h"

namespace tovix {

// The plan of a dry run over the folder, as the window's 開始 makes it.
Plan dryRunPlan(const ScratchFolder &folder, KeepRule rule = KeepRule::Bytes);

} // namespace tovix
