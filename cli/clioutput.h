// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/targetfolder.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace tovix {

// How the commands write: names in the journal's escaped form (every byte
// kept, nothing that can break a line), texts as UTF-8 with plain newlines.
// Every write to stdout is checked: the first failure (a reader gone, a full
// disk, a closed stdout) is kept, and nothing more is written there.
namespace CliOutput {

// Before anything opens a file: a closed stdin, stdout or stderr is taken by
// /dev/null opened read-only, so that no file opened later takes its number
// and writes to it still fail.
void guardStandardStreams();
// A reader that goes away makes writes fail with EPIPE instead of ending the
// program, so that a run can stop cleanly.
void ignoreBrokenPipe();

QByteArray name(const QByteArray &bytes);
// False when the text did not reach the stream. On stdout the error is kept.
bool write(FILE *stream, const QByteArray &text);
bool write(FILE *stream, const QString &text);
// Pushes stdout's buffer out; false when that failed (the error is kept).
bool flush();
// The errno of the first failed write to stdout, 0 while all went out.
int outputError();
QByteArray errnoText(int systemError);
// 0 when the command ("scan", "review", "restore") can work on the folder
// opened from the path as given; otherwise says why on stderr and gives the
// exit status: kUsage when it is missing, is not a folder or cannot be
// reached, kFailures when it cannot be listed or its names reached.
int folderRefusal(const char *command, const QByteArray &given, const TargetFolder &folder);
// The path made absolute against the working folder, as bytes.
QByteArray absolute(const QByteArray &path);

} // namespace CliOutput

} // namespace tovix
