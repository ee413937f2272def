// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/scanhost.h"

#include <QString>

namespace tovix {

// A host that shows a run's news as the window's message boxes, worded by
// ScanMessages: the window itself, and the tests' recording fake, which
// must see the same texts.
class MessageBoxHost : public ScanHost
{
public:
    void showFolderNotFound() override;
    void showRefusal(const ScanNews::Refusal &refusal) override;
    void showLoadFailure(const ScanNews::LoadFailure &failure) override;
    void showMoveFailure(const ScanNews::MoveFailure &failure) override;
    void showOutOfMemory() override;
    void showSummary(const ScanNews::Summary &summary) override;

protected:
    // Modal boxes with an OK button: plain, or with the error icon.
    virtual void showMessage(const QString &text) = 0;
    virtual void showErrorMessage(const QString &text) = 0;
};

} // namespace tovix
