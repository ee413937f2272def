// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commands.h"

#include "cli/applycommand.h"
#include "cli/clioutput.h"
#include "cli/restorecommand.h"
#include "cli/reviewcommand.h"
#include "cli/scancommand.h"

#include <cerrno>
#include <variant>

namespace tovix {

namespace {

// Each command with its own arguments; what parse() left to print, printed.
struct Dispatch
{
    int operator()(const CommandLine::ScanArguments &a) const { return runScan(a); }
    int operator()(const CommandLine::ReviewArguments &a) const { return runReview(a); }
    int operator()(const CommandLine::RestoreArguments &a) const { return runRestore(a); }
    int operator()(const CommandLine::ApplyArguments &a) const { return runApply(a); }
    int operator()(const CommandLine::Finished &finished) const
    {
        CliOutput::write(stdout, finished.output);
        CliOutput::write(stderr, finished.error);
        return finished.exitStatus;
    }
    // The windows are not commands: main() opens them.
    int operator()(const CommandLine::WindowArguments &) const { return CommandLine::kDone; }
};

} // namespace

int runCommand(const CommandLine::Arguments &arguments)
{
    CliOutput::ignoreBrokenPipe();
    const int status = std::visit(Dispatch(), arguments);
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

} // namespace tovix
