// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

namespace tovix {

// A comparison canvas on screen: the engine's canvas image inside a
// one-pixel flat border. The image is the engine's; this only shows it, so
// what is compared never depends on the screen. An idle canvas, all of it
// the engine's fixed background, shows the palette's button colour instead,
// and the border is in the palette's text colour, so both read in a dark
// theme as in a light one.
class CanvasWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CanvasWidget(QWidget *parent = nullptr);

    // Keeps the image and asks for a repaint; many calls between two paints
    // cost one paint.
    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    bool m_idle = true;
};

} // namespace tovix
