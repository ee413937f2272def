// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/programrun.h"

#include "tests/support/childprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <vector>

// Starts a program in a child process and collects its output, exit status and ending signal. The
// constructor prepares arguments, environment and descriptors before fork(), which leaves the
// child little to do before execve(). Captured output and a separate stderr go to memory files
// read after the end; piped and terminal output come through m_pipe, which readLine() and finish()
// empty. Once finish() has reaped the child it sets m_finished, so that the destructor does not
// signal a process id that may by then belong to another process.
extern char **environ;

namespace tovix {

namespace ProgramRun {

namespace {

// NULL-ended pointers into the lists, made before the fork: the child may
// only call what is safe between fork and exec.
std::vector<char *> pointersInto(QList<QByteArray> &list)
{
    // The pointers hold only while the list lives unchanged, so it must be complete before this
    // call and stay in scope until the fork.
    std::vector<char *> pointers;
    for (QByteArray &item : list)
        pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

QList<QByteArray> environmentFor(const Options &options)
{
    QList<QByteArray> variables;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        // A variable that the options set is dropped here and added once below, so it does not
        // appear twice. One that is both unset and set ends up set.
        if (!options.unset.contains(name) && !options.environment.contains(name))
            variables << variable;
    }
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        variables << it.key() + '=' + it.value();
    return variables;
}

// Files, not pipes, for what is only read at the end: nothing waits on a reader.
int scratchFile(const char *name)
{
    return ::memfd_create(name, MFD_CLOEXEC);
}

QByteArray readFromStart(int fd)
{
    QByteArray bytes;
    // The child writes through a copy of this descriptor and shares its offset, which stands at
    // the end afterwards: without the seek nothing would be read.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// Waits up to the time left for bytes on the pipe: false when none came.
bool readable(int fd, int timeoutMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    int rc;
    // A signal to the test can interrupt poll(), which is then tried again. A closed far end also
    // counts as readable, so that the caller's read() sees the end.
    while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return rc > 0;
}

int timeLeft(const QElapsedTimer &clock, int timeoutMs)
{
    // The floor of 0 matters, since poll() takes a negative number as no limit: with 1200 of 1000
    // ms gone this gives 0, not -200.
    return timeoutMs < 0 ? -1 : int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
}

} // namespace

Result run(const QByteArray &program, const QList<QByteArray> &args, const Options &options)
{
    return Running(program, args, options).finish(options.timeoutMs);
}

Running::Running(const QByteArray &program, const QList<QByteArray> &args, const Options &options)
{
    QByteArray path = program;
    // execve() does not search PATH, so a bare name is resolved here, with the test's own PATH and
    // not the one in the options. A name not found leaves the path empty, and the child exits with
    // 127.
    if (!program.contains('/'))
        path = QFile::encodeName(QStandardPaths::findExecutable(QFile::decodeName(program)));
    QList<QByteArray> argvList{program};
    argvList += args;
    std::vector<char *> argv = pointersInto(argvList);
    QList<QByteArray> environment = environmentFor(options);
    std::vector<char *> envp = pointersInto(environment);
    const QByteArray folder = options.workingFolder;

    int out = -1;
    int pipeEnds[2] = {-1, -1};
    switch (options.output) {
    case Output::Captured:
        out = m_outFile = scratchFile("stdout");
        break;
    case Output::Closed:
        break;
    case Output::Full:
        out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        break;
    case Output::Piped:
        if (::pipe2(pipeEnds, O_CLOEXEC) == 0) {
            m_pipe = pipeEnds[0];
            out = pipeEnds[1];
        }
        break;
    case Output::Terminal:
        if (::openpty(&pipeEnds[0], &pipeEnds[1], nullptr, nullptr, nullptr) == 0) {
            ::fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
            m_pipe = pipeEnds[0];
            out = pipeEnds[1];
        }
        break;
    }
    const bool terminal = options.output == Output::Terminal;
    // stderr shares stdout's descriptor on a terminal or when merged; with no stdout to share it
    // gets a file of its own, even if merging was asked for.
    int err = out;
    if (!terminal && (!options.mergedChannels || out < 0))
        err = m_errFile = scratchFile("stderr");
    const int input = terminal ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool asNobody = options.asNobody;

    m_pid = ::fork();
    if (m_pid == 0) {
        // Status 126 means that the preparation failed, 127 that execve() did. _exit() keeps the
        // child from running the test's exit handlers and flushing its buffers a second time.
        if (terminal) {
            if (::login_tty(out) != 0)
                ::_exit(126);
        } else {
            ::dup2(input, STDIN_FILENO);
            // The copy made by dup2() does not inherit close-on-exec, so it survives execve()
            // while the original closes.
            if (out >= 0)
                ::dup2(out, STDOUT_FILENO);
            else
                ::close(STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
        }
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
            ::_exit(126);
        // Groups go first and the user last, because after setuid() the process may no longer
        // change its groups.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(ChildProcess::kNobody) != 0 ||
                         ::setuid(ChildProcess::kNobody) != 0))
            ::_exit(126);
        ::execve(path.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (input >= 0)
        ::close(input);
    // The parent keeps only its own ends: the scratch files, the pipe's reader
    // and the terminal's other side.
    if (options.output != Output::Captured && out >= 0)
        ::close(out);
}

Running::~Running()
{
    if (!m_finished && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_outFile, m_errFile, m_pipe})
        if (fd >= 0)
            ::close(fd);
}

QByteArray Running::readLine(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    char c;
    // One byte at a time, so that whatever follows the newline stays in the pipe for the next
    // readLine() or finish().
    while (m_pipe >= 0 && !line.endsWith('\n') && readable(m_pipe, timeLeft(clock, timeoutMs))) {
        if (::read(m_pipe, &c, 1) != 1)
            break;
        line += c;
    }
    return line;
}

void Running::closeOutput()
{
    if (m_pipe >= 0)
        ::close(m_pipe);
    m_pipe = -1;
}

Result Running::finish(int timeoutMs)
{
    Result result;
    // A second call, or one after a failed fork(), gets a default result with status -1.
    if (m_pid <= 0 || m_finished)
        return result;
    QElapsedTimer clock;
    clock.start();
    QByteArray rest;
    int waited = 0;
    // The pause is both the wait for output and the gap between checks for the end: 1, 2, 4, 8,
    // 16, then 20 ms.
    for (int pause = 1;; pause = qMin(pause * 2, 20)) {
        // The pipe is read while the program runs, so that its writes never wait.
        if (m_pipe >= 0 && readable(m_pipe, pause)) {
            char buffer[65536];
            const ssize_t got = ::read(m_pipe, buffer, sizeof buffer);
            if (got > 0)
                rest.append(buffer, got);
            else
                closeOutput();
        } else if (m_pipe < 0) {
            ::usleep(useconds_t(pause) * 1000);
        }
        const pid_t ended = ::waitpid(m_pid, &waited, WNOHANG);
        if (ended == m_pid)
            break;
        if (ended < 0 && errno != EINTR)
            return result;
        if (timeoutMs >= 0 && clock.elapsed() > timeoutMs) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &waited, 0);
            result.timedOut = true;
            break;
        }
    }
    m_finished = true;
    // What it wrote last, after its end.
    if (m_pipe >= 0) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(m_pipe, buffer, sizeof buffer)) > 0)
            rest.append(buffer, got);
        closeOutput();
    }
    // After a time-out the status stays -1, and the signal is normally the SIGKILL sent above.
    if (!result.timedOut && WIFEXITED(waited))
        result.status = WEXITSTATUS(waited);
    else if (WIFSIGNALED(waited))
        result.signal = WTERMSIG(waited);
    result.out = m_outFile >= 0 ? readFromStart(m_outFile) : rest;
    result.err = readFromStart(m_errFile);
    return result;
}

} // namespace ProgramRun

} // namespace tovix
