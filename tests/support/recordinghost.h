// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/messageboxhost.h"

#include <QFile>
#include <QStringList>

#include <functional>

namespace tovix {

// A ScanHost that records every call in order, so a test can compare a whole
// run against what the user would have seen: its news worded as the window's
// boxes word them.
class RecordingHost : public MessageBoxHost
{
public:
    QString folder;
    CompareSettings settings;
    PictureFormats formats;
    bool stop = false;
    // Runs inside every yield, after it is recorded: where a test asks for a stop.
    std::function<void(RecordingHost &)> onYield;

    // One line per call: "caption 1 a.jpg", "canvas 2 3f1c…", "yield",
    // "message …", "error …".
    QStringList trace;
    QStringList messages;
    QStringList errors;
    int yields = 0;

    // The captions, canvases and messages only: what a user sees, without yields.
    QStringList visibleTrace() const;
    // What the user sees at each box and at the end: "caption 1 | canvas 1 |
    // caption 2 | canvas 2", then " || " and the box. Between boxes a run may
    // draw as often or as rarely as it likes.
    QStringList statesAtBoxes() const;

    QByteArray folderPath() const override { return QFile::encodeName(folder); }
    void showTrimmedFolder(const QByteArray &trimmed) override;
    void setSlotCaption(int slot, const QString &name) override;
    void showCanvas(int slot, const QImage &canvas) override;
    void yieldToEvents() override;
    void showMessage(const QString &text) override;
    void showErrorMessage(const QString &text) override;
    CompareSettings compareSettings() const override { return settings; }
    PictureFormats pictureFormats() const override { return formats; }
    bool stopRequested() const override { return stop; }
};

// A short fingerprint of an image's pixels, for traces.
QString imageFingerprint(const QImage &image);

} // namespace tovix
