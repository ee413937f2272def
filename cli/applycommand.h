// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/commandline.h"

namespace tovix {

// tovix apply: the chosen moves of a plan that tovix scan --plan wrote.
int runApply(const CommandLine::ApplyArguments &arguments);

} // namespace tovix
