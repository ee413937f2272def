// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/commandline.h"

namespace tovix {

// Runs scan, review, restore or apply, or prints what parse() left to print; the
// program's exit status. Needs a QCoreApplication, never a display. SIGPIPE
// is ignored from here on: stdout that cannot be written stops a scan and
// gives kBrokenPipe or kFailures.
int runCommand(const CommandLine::Arguments &arguments);

} // namespace tovix
