#include "canvaswidget.h"

#include <QPainter>

CanvasWidget::CanvasWidget(QWidget *parent) : QWidget(parent)
{
    // Border and image cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasWidget::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void CanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(inside, palette().color(QPalette::Button));
    painter.drawImage(inside, m_image);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
