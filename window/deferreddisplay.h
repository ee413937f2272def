// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>

namespace tovix {

class CanvasWidget;
class NameLabel;

// The names and canvases a run sets for every pair, shown at most about 60
// times a second: a cached comparison takes a fraction of a microsecond, and
// repainting each would cost far more than the comparison. The widgets always
// catch up with the newest state at the next refresh, before a message box
// and at the end of the run. Outside a run every change shows at once.
class DeferredDisplay
{
public:
    DeferredDisplay(NameLabel *caption1, NameLabel *caption2, CanvasWidget *canvas1,
                    CanvasWidget *canvas2);

    void setDeferring(bool deferring);
    void setCaption(int slot, const QString &name);
    void setCanvas(int slot, const QImage &canvas);

    // Shows what is pending when the last refresh is a frame ago.
    void refreshIfDue();
    void refresh();

private:
    struct Pending
    {
        QString caption;
        QImage canvas;
        bool captionChanged = false;
        bool canvasChanged = false;
    };

    NameLabel *m_captions[2];
    CanvasWidget *m_canvases[2];
    Pending m_pending[2];
    bool m_deferring = false;
    qint64 m_lastRefreshNs = 0;
};

} // namespace tovix
