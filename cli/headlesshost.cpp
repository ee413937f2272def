// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/headlesshost.h"

#include "cli/clioutput.h"

#include <signal.h>

namespace tovix {

volatile std::sig_atomic_t HeadlessHost::s_interrupted = 0;

bool HeadlessHost::stopRequested() const
{
    // Nobody reads the report any more: the run stops as at a SIGINT.
    return s_interrupted != 0 || CliOutput::outputError() != 0;
}

void HeadlessHost::stopOnInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = [](int) { s_interrupted = 1; };
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action once the handler has run, which is why a second
    // SIGINT ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

} // namespace tovix
