#pragma once

#include "cli/commandline.h"

// tovix scan: the window's run on the same engine, without a window.
int runScan(const CommandLine::Arguments &arguments);
