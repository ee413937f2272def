// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/commandline.h"

namespace tovix {

// tovix review: the journal's runs and moves, newest first; --html a page.
int runReview(const CommandLine::ReviewArguments &arguments);

} // namespace tovix
