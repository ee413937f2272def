// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/deferreddisplay.h"

#include "scan/run/coarseclock.h"
#include "window/canvaswidget.h"
#include "window/eventpump.h"
#include "window/namelabel.h"

namespace tovix {

namespace {
constexpr qint64 kFrameNs = 16 * 1000 * 1000;
}

DeferredDisplay::DeferredDisplay(NameLabel *caption1, NameLabel *caption2, CanvasWidget *canvas1,
                                 CanvasWidget *canvas2)
    : m_captions{caption1, caption2}, m_canvases{canvas1, canvas2}
{
}

void DeferredDisplay::setDeferring(bool deferring)
{
    if (!deferring)
        refresh();
    m_deferring = deferring;
    // The run's first pictures show at its first yield, without a frame's wait.
    m_lastRefreshNs = 0;
}

void DeferredDisplay::setCaption(int slot, const QString &name)
{
    Pending &p = m_pending[slot == 1 ? 0 : 1];
    p.caption = name;
    p.captionChanged = true;
    if (!m_deferring)
        refresh();
}

void DeferredDisplay::setCanvas(int slot, const QImage &canvas)
{
    Pending &p = m_pending[slot == 1 ? 0 : 1];
    p.canvas = canvas;
    p.canvasChanged = true;
    if (!m_deferring)
        refresh();
}

void DeferredDisplay::refreshIfDue()
{
    // A yield with nothing new leaves the frame's clock alone, so what a run
    // shows after a wait reaches the screen at once.
    if (!m_pending[0].captionChanged && !m_pending[0].canvasChanged &&
        !m_pending[1].captionChanged && !m_pending[1].canvasChanged)
        return;
    if (coarseNowNs() - m_lastRefreshNs >= kFrameNs)
        refresh();
}

void DeferredDisplay::refresh()
{
    for (int i = 0; i < 2; ++i) {
        Pending &p = m_pending[i];
        if (p.captionChanged) {
            m_captions[i]->setName(p.caption);
            // A screen reader names the canvas by the file it shows.
            m_canvases[i]->setAccessibleName(p.caption);
        }
        if (p.canvasChanged)
            m_canvases[i]->setImage(p.canvas);
        p.captionChanged = p.canvasChanged = false;
    }
    m_lastRefreshNs = coarseNowNs();
}

} // namespace tovix
