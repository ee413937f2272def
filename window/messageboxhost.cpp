// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/messageboxhost.h"

#include "scan/files/diskname.h"
#include "scan/files/folderlisting.h"
#include "window/scanmessages.h"

#include <QFile>

namespace tovix {

namespace {

// Turns each piece of a run's news into one text from ScanMessages and hands it to showMessage or
// showErrorMessage, which a derived class supplies. The folder-not-found notice and the summary go
// to the plain box, the rest to the error box. File names travel as encoded bytes and become text
// through QFile::decodeName just before they are worded.
QString refusalText(const ScanNews::Refusal &refusal)
{
    const QString folder = QFile::decodeName(refusal.folder);
    switch (refusal.kind) {
    case ScanNews::Refusal::FolderUnreadable:
        return ScanMessages::folderUnreadable(folder, refusal.systemError);
    case ScanNews::Refusal::FolderBusy:
        return ScanMessages::folderBusy(folder);
    // Leaves the switch for the return below it, which also gives a text for a kind that no case
    // names.
    case ScanNews::Refusal::HoldingFolder:
        break;
    }
    // Joined to the refused folder first, so the message names the holding folder inside it and
    // not the scanned folder itself.
    return ScanMessages::holdingFolderFailure(
        QFile::decodeName(joinPath(refusal.folder, DiskName::kHoldingFolder)), refusal.systemError);
}

} // namespace

void MessageBoxHost::showFolderNotFound()
{
    showMessage(ScanMessages::folderNotFound());
}

void MessageBoxHost::showRefusal(const ScanNews::Refusal &refusal)
{
    showErrorMessage(refusalText(refusal));
}

void MessageBoxHost::showLoadFailure(const ScanNews::LoadFailure &failure)
{
    showErrorMessage(ScanMessages::loadFailure(QFile::decodeName(failure.path), failure.number));
}

void MessageBoxHost::showMoveFailure(const ScanNews::MoveFailure &failure)
{
    showErrorMessage(ScanMessages::moveFailure(QFile::decodeName(failure.path), failure.stage,
                                               failure.systemError));
}

void MessageBoxHost::showOutOfMemory()
{
    showErrorMessage(ScanMessages::outOfMemory());
}

void MessageBoxHost::showSummary(const ScanNews::Summary &summary)
{
    showMessage(ScanMessages::summary(summary.files, summary.moved, summary.errors,
                                      summary.elapsedSeconds));
}

} // namespace tovix
