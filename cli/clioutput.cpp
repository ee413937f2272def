#include "clioutput.h"

#include "journalformat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace CliOutput {

QByteArray name(const QByteArray &bytes)
{
    return JournalFormat::escapeName(bytes);
}

void write(FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

void write(FILE *stream, const QString &text)
{
    write(stream, text.toUtf8());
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
    if (::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    write(stderr, "tovix " + QByteArray(command) + ": folder not found: " + name(folder) + "\n");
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
