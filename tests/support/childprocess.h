// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace tovix {

// For checks that must run as an unprivileged user: tests run as root here,
// and root reads everything.
namespace ChildProcess {

constexpr uid_t kNobody = 65534;

// What a child wrote into the pipe, once it has ended.
struct Output
{
    QByteArray bytes;
    int status = 0;
    bool succeeded() const;
};

// Reads the pipe to its end, closes it, and waits for the child.
Output collect(pid_t child, int readFd);

} // namespace ChildProcess

} // namespace tovix
