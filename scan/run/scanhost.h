// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/pictureformats.h"
#include "scan/likeness/comparesettings.h"
#include "scan/run/scannews.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tovix {

// Everything the engine needs of the window, and nothing more. The main
// window implements it; tests implement a recording fake and drive whole runs.
// Showing does nothing and no stop is asked for unless a host overrides
// them; only the settings every host must give. What happened is told as news
// (ScanNews), never as text: each host words it its own way.
class ScanHost
{
public:
    virtual ~ScanHost() = default;

    // The folder field, as the file calls take it: read once, as a run that
    // is given no folder of its own starts (ScanEngine::performRun()).
    virtual QByteArray folderPath() const { return {}; }
    // The run's folder had one trailing "/" trimmed off: a field shows it so.
    virtual void showTrimmedFolder(const QByteArray & /*folder*/) {}

    // The file-name caption under a slot's canvas (slot 1 or 2).
    virtual void setSlotCaption(int /*slot*/, const QString & /*name*/) {}
    // The slot's canvas has new content; the image is the engine's own.
    virtual void showCanvas(int /*slot*/, const QImage & /*canvas*/) {}
    // False for a host that shows neither captions nor canvases: the fast
    // walk then decodes nothing for display and waits for no frame.
    virtual bool showsPictures() const { return true; }
    // Handles pending window events; the only place a stop can be asked for.
    virtual void yieldToEvents() {}

    // The news of a run, each in its turn: the run goes on once the call
    // returns (the window shows a modal box for each). The summary ends every
    // run that got past the folder test, a refused one too.
    virtual void showFolderNotFound() {}
    virtual void showRefusal(const ScanNews::Refusal & /*refusal*/) {}
    virtual void showLoadFailure(const ScanNews::LoadFailure & /*failure*/) {}
    virtual void showMoveFailure(const ScanNews::MoveFailure & /*failure*/) {}
    // Memory ran out: the run ended there, its moves so far kept.
    virtual void showOutOfMemory() {}
    virtual void showSummary(const ScanNews::Summary & /*summary*/) {}

    virtual CompareSettings compareSettings() const = 0;
    // The picture formats a run lists and decodes, read as it starts.
    virtual PictureFormats pictureFormats() const { return PictureFormats::standard(); }
    virtual bool stopRequested() const { return false; }
};

} // namespace tovix
