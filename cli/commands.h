#pragma once

#include "commandline.h"

// Runs scan, review or restore, or prints what parse() left to print; the
// program's exit status. Needs a QCoreApplication, never a display.
int runCommand(const CommandLine::Arguments &arguments);
