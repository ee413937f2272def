// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

namespace tovix {

// The folder dialog: modal to its parent, titled "ﾌｫﾙﾀﾞを選択してください",
// only existing file-system folders can be confirmed, opening in the home
// folder with nothing preselected. Returns the confirmed folder's exact path
// ("/" for the root), or the empty text on cancel.
class FolderChooser
{
public:
    static QString choose(QWidget *parent);
    static QString title();
};

} // namespace tovix
