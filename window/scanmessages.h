// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/movestage.h"

#include <QString>

namespace tovix {

// The window's words for a scan run's news (ScanNews), character for
// character; MessageBoxHost says which box shows which.
namespace ScanMessages {

QString folderNotFound();
QString summary(qint64 count, qint64 dupCount, qint64 errCount, float elapsedSeconds);
QString loadFailure(const QString &path, int number);

using MoveStage = tovix::MoveStage;
QString moveFailure(const QString &path, MoveStage stage, int systemError);
QString holdingFolderFailure(const QString &holdingPath, int systemError);
// The folder cannot be opened or listed: this run moves nothing.
QString folderUnreadable(const QString &folderPath, int systemError);
// Another run holds the folder's lock: this one moves nothing.
QString folderBusy(const QString &folderPath);

// Memory ran out: the run ended there, its moves so far kept.
QString outOfMemory();

// A short Japanese description of an errno value, with the value itself.
QString systemErrorText(int systemError);

} // namespace ScanMessages

} // namespace tovix
