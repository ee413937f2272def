// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/scanhost.h"

#include <csignal>

namespace tovix {

// The window's part of a run, without a window: the settings come from the
// command line, which opens the folder itself and hands it to the run;
// captions and canvases are not shown, and a stop is asked for by SIGINT or
// by stdout that can no longer be written. The run's news is the scan
// command's to word (ScanReport).
class HeadlessHost : public ScanHost
{
public:
    HeadlessHost(const CompareSettings &settings, const PictureFormats &formats = {})
        : m_settings(settings), m_formats(formats)
    {
    }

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
    CompareSettings m_settings;
    PictureFormats m_formats;
};

} // namespace tovix
