#pragma once

#include <QString>

// The texts the engine shows, character for character.
namespace ScanMessages {

QString folderNotFound();
QString summary(qint64 count, qint64 dupCount, qint64 errCount, float elapsedSeconds);
QString loadFailure(const QString &path, int number);

// SourceChanged: another program saved over the file while it was being moved.
// SourceVanished: the file went (another program moved or removed it) while
// it was being moved; the copy made for it is taken back.
enum class MoveStage { Move, Copy, Flush, Name, DeleteSource, SourceChanged, SourceVanished };
QString moveFailure(const QString &path, MoveStage stage, int systemError);
QString holdingFolderFailure(const QString &holdingPath, int systemError);
// Another run holds the folder's lock: this one moves nothing.
QString folderBusy(const QString &folderPath);

// A short Japanese description of an errno value, with the value itself.
QString systemErrorText(int systemError);

} // namespace ScanMessages
