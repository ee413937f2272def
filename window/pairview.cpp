// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/pairview.h"

#include <QPainter>

namespace tovix {

// Stores two pictures with their captions and draws them in equal halves. Setting or clearing them
// only records the data and calls update(); the layout is worked out in paintEvent from the
// current size and font, so a resize needs no separate step.
PairView::PairView(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The side is used directly as an array index and must be 0 or 1. A null image leaves that half
// with its caption alone.
void PairView::setPicture(int side, const QImage &image, const QString &caption)
{
    m_images[side] = image;
    m_captions[side] = caption;
    update();
}

void PairView::clear()
{
    for (int side = 0; side < 2; ++side) {
        m_images[side] = QImage();
        m_captions[side].clear();
    }
    update();
}

QSize PairView::sizeHint() const
{
    const int line = fontMetrics().height();
    return {line * 30, line * 18};
}

void PairView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int line = fontMetrics().height();
    const int gap = line / 2;
    // Three gaps are taken off: left, middle and right. With a line of 20 and a width of 430, the
    // gap is 10 and each half (430 - 30) / 2 = 200.
    const int half = (width() - 3 * gap) / 2;
    // Room under the pictures for the longer caption as it wraps in a
    // narrow view, but never more than half the view.
    constexpr int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    int textHeight = 3 * line;
    for (const QString &caption : m_captions)
        textHeight = qMax(
            textHeight, fontMetrics().boundingRect(0, 0, half, height(), flags, caption).height());
    textHeight = qMin(textHeight, height() / 2);
    for (int side = 0; side < 2; ++side) {
        const QRect cell(gap + side * (half + gap), gap, half, height() - 2 * gap);
        const QRect pictureRect = cell.adjusted(0, 0, 0, -textHeight);
        // QRect::bottom() is the last row inside the rectangle, so +1 starts the caption directly
        // below the picture area.
        const QRect textRect(cell.left(), pictureRect.bottom() + 1, cell.width(), textHeight);
        if (!m_images[side].isNull() && pictureRect.width() > 0 && pictureRect.height() > 0) {
            // A 100 × 50 picture in a 300 × 300 area fits as 300 × 150; that is wider than 200, so
            // it is drawn at 200 × 100.
            QSize fitted = m_images[side].size().scaled(pictureRect.size(), Qt::KeepAspectRatio);
            // Never enlarged past twice its size: small pictures stay sharp enough to judge.
            if (fitted.width() > m_images[side].width() * 2)
                fitted = m_images[side].size() * 2;
            QRect target(QPoint(0, 0), fitted);
            target.moveCenter(pictureRect.center());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, m_images[side]);
        }
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(textRect, flags, m_captions[side]);
    }
}

} // namespace tovix
