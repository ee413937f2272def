// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QMimeData;

namespace tovix {

// What a drag from a file manager hands over: the folder it means. A
// dropped folder means itself, a dropped file the folder it is in. Only
// local paths that exist count; anything else means no folder (empty).
namespace FolderDrop {

QString folderOf(const QMimeData *data);

} // namespace FolderDrop

} // namespace tovix
