// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/scanhost.h"

#include <QByteArray>
#include <QFile>

#include <csignal>

// The window's part of a run, without a window: the folder and settings come
// from the command line, captions and canvases are not shown, and a stop is
// asked for by SIGINT or by stdout that can no longer be written. The run's
// news is the scan command's to word (ScanReport).
class HeadlessHost : public ScanHost
{
public:
    // folder: the argument's own bytes, absolute and without a trailing "/".
    HeadlessHost(const QByteArray &folder, const CompareSettings &settings,
                 const PictureFormats &formats = {})
        : m_folder(folder), m_settings(settings), m_formats(formats)
    {
    }

    QString folderText() const override { return QFile::decodeName(m_folder); }
    // The folder is given trimmed: there is no field to write back to.
    void setFolderText(const QString &) override {}
    QByteArray folderPath() const override { return m_folder; }
    void setSlotCaption(int, const QString &) override {}
    void showCanvas(int, const QImage &) override {}
    bool showsPictures() const override { return false; }
    void yieldToEvents() override {}
    CompareSettings compareSettings() const override { return m_settings; }
    PictureFormats pictureFormats() const override { return m_formats; }
    bool stopRequested() const override;

    // A first SIGINT asks the run to stop, as the Stop button does; a second
    // one ends the program as usual.
    static void stopOnInterrupt();

private:
    static volatile std::sig_atomic_t s_interrupted;
    QByteArray m_folder;
    CompareSettings m_settings;
    PictureFormats m_formats;
};
