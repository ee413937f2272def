// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/commandline.h"

namespace tovix {

// tovix restore: journaled files back under their original names.
int runRestore(const CommandLine::RestoreArguments &arguments);

} // namespace tovix
