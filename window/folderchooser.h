#pragma once

#include <QString>

class QWidget;

// The folder dialog: modal to its parent, titled "ﾌｫﾙﾀﾞを選択してください",
// only file-system folders can be confirmed, nothing preselected. Returns the
// confirmed folder's exact path, or the empty text on cancel.
class FolderChooser
{
public:
    static QString choose(QWidget *parent);
    static QString title();
};
