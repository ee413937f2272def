// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/folderdrop.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace tovix {

namespace FolderDrop {

QString folderOf(const QMimeData *data)
{
    // A list of no URLs at all still says it has them.
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return QString();
    // Of several items, the first: they come from one folder in a file manager.
    const QUrl &url = urls.constFirst();
    if (!url.isLocalFile())
        return QString();
    const QFileInfo dropped(url.toLocalFile());
    if (dropped.isDir())
        return QDir::cleanPath(dropped.filePath());
    if (dropped.exists() || dropped.isSymLink())
        return QDir::cleanPath(dropped.absolutePath());
    return QString();
}

} // namespace FolderDrop

} // namespace tovix
