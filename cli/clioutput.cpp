// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/clioutput.h"

#include "cli/commandline.h"
#include "scan/record/journalformat.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovix {

namespace CliOutput {

namespace {

// Once this is set, write and flush refuse stdout at once. Nothing here sets it back to 0, so the
// first error lasts until the program ends.
int s_outputError = 0;

// Callers set errno to 0 before the stream call; if it is still 0 afterwards, the call failed
// without saying why and EIO stands in, so that a failure is never kept as 0. Errors on other
// streams are not kept. The result is false in every case, for callers to return directly.
bool keepError(FILE *stream)
{
    if (stream == stdout && s_outputError == 0)
        s_outputError = errno ? errno : EIO;
    return false;
}

} // namespace

void guardStandardStreams()
{
    // Goes upwards from stdin, because open gives the lowest free number.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: the lower ones are open by now.
        const int null = ::open("/dev/null", O_RDONLY);
        // A descriptor that already has the wanted number must stay open; only one that landed
        // elsewhere is copied over and closed.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void ignoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

QByteArray name(const QByteArray &bytes)
{
    return JournalFormat::escapeName(bytes);
}

bool write(FILE *stream, const QByteArray &text)
{
    if (stream == stdout && s_outputError)
        return false;
    // Clears an errno left by an earlier call, which keepError would otherwise take for this
    // write's. Since the stream may buffer, success here does not mean the text has left the
    // program; flush finds that out.
    errno = 0;
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stream) != size_t(text.size()))
        return keepError(stream);
    return true;
}

bool write(FILE *stream, const QString &text)
{
    return write(stream, text.toUtf8());
}

bool flush()
{
    if (s_outputError)
        return false;
    errno = 0;
    if (std::fflush(stdout) != 0)
        return keepError(stdout);
    return true;
}

int outputError()
{
    return s_outputError;
}

QByteArray errnoText(int systemError)
{
    return QByteArray(std::strerror(systemError)) + " (errno " + QByteArray::number(systemError) +
           ")";
}

// The path as given is used only in the messages; the verdict comes from the opened folder. Even
// an Open folder has to pass the search test below before 0 is returned.
int folderRefusal(const char *command, const QByteArray &given, const TargetFolder &folder)
{
    const QByteArray who = "tovix " + QByteArray(command) + ": ";
    switch (folder.state()) {
    case TargetFolder::Open:
        break;
    case TargetFolder::NotFound:
        write(stderr, who + "folder not found: " + name(given) + "\n");
        return CommandLine::kUsage;
    case TargetFolder::NotAFolder:
        write(stderr, who + name(given) + " is not a folder\n");
        return CommandLine::kUsage;
    case TargetFolder::Unreachable:
        write(stderr, who + "cannot reach the folder " + name(given) + ": " +
                          errnoText(folder.systemError()) + "\n");
        return CommandLine::kUsage;
    case TargetFolder::Unreadable:
        write(stderr, who + "cannot read the folder " + name(given) + ": " +
                          errnoText(folder.systemError()) + "\n");
        return CommandLine::kFailures;
    }
    // Listing takes the search permission as well as the read one.
    if (const int err = folder.searchError()) {
        write(stderr, who + "cannot read the folder " + name(given) + ": " + errnoText(err) + "\n");
        return CommandLine::kFailures;
    }
    return 0;
}

QByteArray absolute(const QByteArray &path)
{
    // An empty path names nothing, not the working folder.
    if (path.isEmpty() || path.startsWith('/'))
        return path;
    char cwd[4096];
    // When the working folder cannot be told, for example because it was removed or its path does
    // not fit the buffer, the path comes back relative, as it was given.
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    QByteArray full(cwd);
    if (!full.endsWith('/'))
        full += '/';
    return full + path;
}

} // namespace CliOutput

} // namespace tovix
