#pragma once

#include "cli/commandline.h"

// tovix apply: the chosen moves of a plan that tovix scan --plan wrote.
int runApply(const CommandLine::Arguments &arguments);
