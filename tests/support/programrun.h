// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include <sys/types.h>

namespace tovix {

// A program run as a user or a script runs it: a process of its own, its
// arguments and environment as the bytes they are, stdin empty.
namespace ProgramRun {

struct Result
{
    int status = -1; // -1 when it did not end by itself, or not in time
    int signal = 0;  // the signal that ended it
    bool timedOut = false;
    QByteArray out; // with stderr in it, when the channels are merged
    QByteArray err;
};

// Where the program's stdout goes.
enum class Output {
    Captured, // into Result::out
    Closed,   // no descriptor 1 at all
    Full,     // /dev/full: every write fails with ENOSPC
    Piped,    // a pipe that a Running reads as the program writes
    Terminal, // stdin, stdout and stderr on a terminal of its own: what it shows is in out
};

struct Options
{
    Output output = Output::Captured;
    bool mergedChannels = false; // stderr into out, in the order written
    // The test's own environment, with these set and those in `unset` taken out.
    QMap<QByteArray, QByteArray> environment;
    QList<QByteArray> unset;
    QByteArray workingFolder; // the test's own when empty
    bool asNobody = false;    // as the unprivileged user, for checks root would pass
    int timeoutMs = 120000;   // -1: as long as it takes
};

// A program found on PATH when its name has no slash.
Result run(const QByteArray &program, const QList<QByteArray> &args, const Options &options = {});

// A run the test deals with while it goes: reads its output as it comes,
// signals it, or goes away as a reader. Output::Piped for readLine().
class Running
{
public:
    Running(const QByteArray &program, const QList<QByteArray> &args, const Options &options = {});
    ~Running(); // ends it, if it has not been finished
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    pid_t pid() const { return m_pid; }
    // The piped stdout up to and with its next newline; less when it ends
    // first, or when nothing more comes within the time.
    QByteArray readLine(int timeoutMs = 60000);
    // The reader goes away: the program's next write to stdout breaks the pipe.
    void closeOutput();
    // Waits for its end: what it wrote (after what readLine() took) and its status.
    Result finish(int timeoutMs = 120000);

private:
    pid_t m_pid = -1;
    int m_outFile = -1;
    int m_errFile = -1;
    int m_pipe = -1; // the read end, for Output::Piped
    bool m_finished = false;
};

} // namespace ProgramRun

} // namespace tovix
