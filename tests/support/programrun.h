// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

// The built program run as a user or a script runs it: a process of its own,
// its arguments as bytes.
namespace ProgramRun {

struct Result
{
    int status = -1; // -1 when it did not end by itself in time
    QByteArray out;
    QByteArray err;
};

Result run(const char *program, const QList<QByteArray> &args, int timeoutMs = 120000);

} // namespace ProgramRun
