#pragma once

#include "commandline.h"

// tovix restore: journaled files back under their original names.
int runRestore(const CommandLine::Arguments &arguments);
