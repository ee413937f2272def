// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/canvaswidget.h"

#include "scan/decode/stretch.h"

#include <QPainter>

namespace tovix {

namespace {

// A canvas with nothing drawn on it: every pixel is the engine's background.
bool showsOnlyBackground(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb background = canvasBackground().rgb();
    // RGB32 holds one QRgb per pixel, so a scan line can be read as an array whatever format came
    // in.
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if ((line[x] | 0xff000000u) != (background | 0xff000000u))
                return false;
    }
    return true;
}

} // namespace

CanvasWidget::CanvasWidget(QWidget *parent) : QWidget(parent)
{
    // Border and image cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasWidget::setImage(const QImage &image)
{
    m_image = image;
    // Found once per image here, so repaints need not scan the pixels again.
    m_idle = showsOnlyBackground(image);
    update();
}

void CanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The image is scaled into what the border leaves: 111 by 111 pixels of a 113-pixel widget.
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    if (m_idle)
        painter.fillRect(inside, palette().color(QPalette::Button));
    else
        painter.drawImage(inside, m_image);
    painter.setPen(palette().color(QPalette::WindowText));
    // The outline reaches one pixel past the rectangle's width and height, so the -1 keeps its
    // right and bottom edges visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace tovix
