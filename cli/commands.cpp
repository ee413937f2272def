// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commands.h"

#include "cli/applycommand.h"
#include "cli/clioutput.h"
#include "cli/restorecommand.h"
#include "cli/reviewcommand.h"
#include "cli/scancommand.h"

#include <cerrno>

namespace {

int run(const CommandLine::Arguments &arguments)
{
    using CommandLine::Mode;
    switch (arguments.mode) {
    case Mode::Scan:
        return runScan(arguments);
    case Mode::Review:
        return runReview(arguments);
    case Mode::Restore:
        return runRestore(arguments);
    case Mode::Apply:
        return runApply(arguments);
    case Mode::Finished:
    case Mode::Window:
    case Mode::ReviewWindow:
        break;
    }
    CliOutput::write(stdout, arguments.output);
    CliOutput::write(stderr, arguments.error);
    return arguments.exitStatus;
}

} // namespace

int runCommand(const CommandLine::Arguments &arguments)
{
    CliOutput::ignoreBrokenPipe();
    const int status = run(arguments);
    // A report that did not reach its reader outweighs what it says.
    CliOutput::flush();
    const int err = CliOutput::outputError();
    if (err == 0)
        return status;
    if (err == EPIPE)
        return CommandLine::kBrokenPipe;
    CliOutput::write(stderr,
                     "tovix: the output could not be written: " + CliOutput::errnoText(err) + "\n");
    return CommandLine::kFailures;
}
