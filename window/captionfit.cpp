// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/captionfit.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>

#include <algorithm>

namespace tovix {

namespace {

// The smallest size tried: below it text is no easier to read than clipped.
constexpr qreal kSmallestPoints = 6.0;
constexpr qreal kStepPoints = 0.25;

// Where the text is drawn inside the control.
QRect textArea(const QWidget *control)
{
    QStyle *style = control->style();
    if (auto *box = qobject_cast<const QCheckBox *>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto *button = qobject_cast<const QPushButton *>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto *field = qobject_cast<const QLineEdit *>(control)) {
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        return style->subElementRect(QStyle::SE_LineEditContents, &option, field);
    }
    return control->contentsRect();
}

bool fits(const QFont &font, const CaptionFit::Caption &caption)
{
    const QFontMetricsF metrics(font);
    const QRectF area = textArea(caption.control);
    // For the field's typed paths and the names on the canvases: capitals,
    // descenders and Japanese.
    const QString text = caption.widest.isEmpty() ? QStringLiteral("Xgjpqy写真") : caption.widest;
    if (!caption.widest.isEmpty() && metrics.horizontalAdvance(text) > area.width())
        return false;
    // Centred on its line as Qt centres it: what the glyphs cover must stay
    // inside, even where the line itself, with its spacing, is taller.
    const QRectF ink = metrics.tightBoundingRect(text);
    qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    if (qobject_cast<const QLineEdit *>(caption.control)) {
        // The field centres its line in whole pixels, and clips to its area.
        const QFontMetrics whole(font);
        baseline = area.top() + int(area.height() - whole.height() + 1) / 2 + whole.ascent();
    }
    return baseline + ink.top() >= area.top() && baseline + ink.bottom() <= area.bottom() + 1;
}

} // namespace

namespace CaptionFit {

QFont fittedFont(const QFont &desktop, const QList<Caption> &captions)
{
    QFont font = desktop;
    const qreal start = desktop.pointSizeF() > 0 ? desktop.pointSizeF() : 9.0;
    for (qreal points = start; points >= kSmallestPoints; points -= kStepPoints) {
        font.setPointSizeF(points);
        bool all = true;
        for (const Caption &caption : captions)
            all = all && fits(font, caption);
        if (all)
            return font;
    }
    font.setPointSizeF(std::min(start, kSmallestPoints));
    return font;
}

} // namespace CaptionFit

} // namespace tovix
