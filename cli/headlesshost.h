// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/scanhost.h"

#include <QByteArray>
#include <QStringList>

#include <csignal>
#include <functional>

// The window's part of a run, without a window: the folder and settings come
// from the command line, captions and canvases are not shown, and a stop is
// asked for by SIGINT or by stdout that can no longer be written.
class HeadlessHost : public ScanHost
{
public:
    // folder: the argument's own bytes, absolute and without a trailing "/".
    HeadlessHost(const QByteArray &folder, const CompareSettings &settings,
                 const PictureFormats &formats = {})
        : m_folder(folder), m_settings(settings), m_formats(formats)
    {
    }

    // The engine's failure texts, in order, each as its message box shows it.
    QStringList errors;

    QString folderText() const override { return shownPath(m_folder); }
    // The folder is given trimmed: there is no field to write back to.
    void setFolderText(const QString &) override {}
    QByteArray folderPath() const override { return m_folder; }
    // Paths as the command line shows names: escaped, every byte kept.
    QString shownPath(const QByteArray &path) const override;
    void setSlotCaption(int, const QString &) override {}
    void showCanvas(int, const QImage &) override {}
    bool showsPictures() const override { return false; }
    void yieldToEvents() override {}
    // The summary and the not-found text: the command line words its own.
    void showMessage(const QString &) override {}
    void showErrorMessage(const QString &text) override;
    CompareSettings compareSettings() const override { return m_settings; }
    PictureFormats pictureFormats() const override { return m_formats; }
    bool stopRequested() const override;

    // A first SIGINT asks the run to stop, as the Stop button does; a second
    // one ends the program as usual.
    static void stopOnInterrupt();
    // Called with each failure text as it comes, for stderr.
    std::function<void(const QString &text)> onError;

private:
    static volatile std::sig_atomic_t s_interrupted;
    QByteArray m_folder;
    CompareSettings m_settings;
    PictureFormats m_formats;
};
