#include "commands.h"

#include "clioutput.h"
#include "restorecommand.h"
#include "reviewcommand.h"
#include "scancommand.h"

int runCommand(const CommandLine::Arguments &arguments)
{
    using CommandLine::Mode;
    switch (arguments.mode) {
    case Mode::Scan:
        return runScan(arguments);
    case Mode::Review:
        return runReview(arguments);
    case Mode::Restore:
        return runRestore(arguments);
    case Mode::Finished:
    case Mode::Window:
    case Mode::ReviewWindow:
        break;
    }
    CliOutput::write(stdout, arguments.output);
    CliOutput::write(stderr, arguments.error);
    return arguments.exitStatus;
}
