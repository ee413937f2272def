// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/childprocess.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tovix {

namespace ChildProcess {

bool Output::succeeded() const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Output collect(pid_t child, int readFd)
{
    Output output;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(readFd, buffer, sizeof buffer)) > 0)
        output.bytes.append(buffer, qsizetype(got));
    ::close(readFd);
    ::waitpid(child, &output.status, 0);
    return output;
}

} // namespace ChildProcess

} // namespace tovix
