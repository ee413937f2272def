// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/tabcolumns.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTextOption>

#include <cmath>

namespace tovix {

namespace {

// Which stop the text after a line's tabs starts at, for a stop distance.
int stopOf(qreal captionWidth, int tabs, qreal distance)
{
    // A caption ending exactly on a stop counts that stop as passed: 60 wide at distance 20 gives
    // 3, and one tab leads to stop 4, at 80.
    return int(std::floor(captionWidth / distance)) + tabs;
}

class TabbedPainter : public QObject
{
public:
    // The label is the parent, so the filter lives until the label is destroyed.
    TabbedPainter(QLabel *label, qreal distance) : QObject(label), m_distance(distance) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *label = static_cast<QLabel *>(watched);
        QPainter painter(label);
        painter.setPen(label->palette().color(
            label->isEnabled() ? QPalette::Active : QPalette::Disabled, label->foregroundRole()));
        QTextOption option(label->alignment());
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(m_distance);
        painter.drawText(QRectF(label->contentsRect()), label->text(), option);
        // True keeps the event from QLabel, which would otherwise paint the text again with its
        // own tab stops.
        return true;
    }

private:
    qreal m_distance;
};

} // namespace

namespace TabColumns {

qreal aligningDistance(const QString &text, const QFontMetricsF &metrics)
{
    struct Line
    {
        qreal captionWidth;
        int tabs;
    };
    std::vector<Line> lines;
    static const QRegularExpression tabbed(QStringLiteral("^([^\\t]*)(\\t+)"));
    // Accepts both CRLF and LF. Lines without a tab take no part in the alignment, and only a
    // line's first run of tabs counts.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\\r?\\n")))) {
        const QRegularExpressionMatch m = tabbed.match(line);
        if (m.hasMatch())
            lines.push_back({metrics.horizontalAdvance(m.captured(1)), int(m.capturedLength(2))});
    }
    if (lines.empty())
        return 0;
    // The smallest distance, in steps of a quarter of an average character,
    // at least a full-width space after every caption, that lines them all up.
    const qreal step = metrics.averageCharWidth() / 4;
    const qreal gap = metrics.horizontalAdvance(QChar(0x3000));
    qreal widest = 0;
    for (const Line &line : lines)
        widest = std::max(widest, line.captionWidth);
    // Past the widest caption each stop number is just the line's tab count, so a search beyond
    // widest plus gap would find nothing new.
    for (qreal distance = step; distance <= widest + gap + step; distance += step) {
        const int stop = stopOf(lines.front().captionWidth, lines.front().tabs, distance);
        bool aligned = true;
        // Captions 60, 70 and 40 wide with 1, 1 and 2 tabs all reach stop 4 at distance 20. That
        // is 80, which leaves the widest a gap of 10.
        for (const Line &line : lines)
            aligned = aligned && stopOf(line.captionWidth, line.tabs, distance) == stop &&
                      stop * distance - line.captionWidth >= gap;
        if (aligned)
            return distance;
    }
    // Zero tells align to leave the label to Qt's own painting.
    return 0;
}

void align(QLabel *label)
{
    const qreal distance = aligningDistance(label->text(), QFontMetricsF(label->font()));
    if (distance <= 0)
        return;
    // Room for the text laid out with these stops, which can be wider
    // than with Qt's.
    const QFontMetrics metrics(label->font());
    // This call takes whole pixels for a tab, hence the rounding up; the huge rectangle keeps the
    // text from being confined.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::TextExpandTabs,
                             label->text(), int(std::ceil(distance)));
    const QMargins margins = label->contentsMargins();
    // The margins are added because the painter draws inside contentsRect, which excludes them.
    label->setMinimumSize(needed.width() + margins.left() + margins.right() + 1,
                          needed.height() + margins.top() + margins.bottom());
    // The distance is fixed here, so align must run after the label's text and font are set.
    label->installEventFilter(new TabbedPainter(label, distance));
}

} // namespace TabColumns

} // namespace tovix
