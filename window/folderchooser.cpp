// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QUrl>

namespace tovix {

QString FolderChooser::title()
{
    return QStringLiteral("ﾌｫﾙﾀﾞを選択してください");
}

QString FolderChooser::choose(QWidget *parent)
{
    // Always the home folder, never the folder already in the field: the
    // dialog starts from the top of the user's own files each time.
    QFileDialog dialog(parent, title(), QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Directory mode confirms only a folder that exists; a typed file or a
    // missing path keeps the dialog open.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setSupportedSchemes({QStringLiteral("file")});
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // A native dialog could hand back a location outside the file system.
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

} // namespace tovix
