// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/clioutput.h"

#include "scan/record/journalformat.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace CliOutput {

namespace {

int s_outputError = 0;

bool keepError(FILE *stream)
{
    if (stream == stdout && s_outputError == 0)
        s_outputError = errno ? errno : EIO;
    return false;
}

} // namespace

void guardStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: the lower ones are open by now.
        const int null = ::open("/dev/null", O_RDONLY);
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

QByteArray plainText(const QString &text)
{
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return plain.toUtf8();
}

QByteArray errnoText(int systemError)
{
    return QByteArray(std::strerror(systemError)) + " (errno " + QByteArray::number(systemError) +
           ")";
}

bool folderFound(const char *command, const QByteArray &folder)
{
    struct stat st;
    const QByteArray who = "tovix " + QByteArray(command) + ": ";
    if (::stat(folder.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        write(stderr, who + name(folder) + " is not a folder\n");
        return false;
    }
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
        write(stderr, who + "folder not found: " + name(folder) + "\n");
    else
        write(stderr,
              who + "cannot reach the folder " + name(folder) + ": " + errnoText(err) + "\n");
    return false;
}

bool folderReadable(const char *command, const QByteArray &folder)
{
    // "." inside it takes the search permission as well as the read one.
    const QByteArray inside = folder + "/.";
    const int fd = ::open(inside.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const int err = errno;
    write(stderr, "tovix " + QByteArray(command) + ": cannot read the folder " + name(folder) +
                      ": " + errnoText(err) + "\n");
    return false;
}

QByteArray absolute(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    QByteArray full(cwd);
    if (!full.endsWith('/'))
        full += '/';
    return full + path;
}

} // namespace CliOutput
