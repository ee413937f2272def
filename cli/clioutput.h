#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// How the commands write: names in the journal's escaped form (every byte
// kept, nothing that can break a line), texts as UTF-8 with plain newlines.
namespace CliOutput {

QByteArray name(const QByteArray &bytes);
void write(FILE *stream, const QByteArray &text);
void write(FILE *stream, const QString &text);
// An engine text as its box shows it, CR LF turned into newlines.
QByteArray plainText(const QString &text);
QByteArray errnoText(int systemError);
// True when the path names a folder; otherwise says so on stderr for the
// command ("scan", "review", "restore").
bool folderFound(const char *command, const QByteArray &folder);
// The path made absolute against the working folder, as bytes.
QByteArray absolute(const QByteArray &path);

} // namespace CliOutput
