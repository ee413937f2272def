#pragma once

#include <QImage>
#include <QWidget>

// A comparison canvas on screen: the engine's canvas image inside a
// one-pixel flat border. The image is the engine's; this only shows it, so
// what is compared never depends on the screen.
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
};
