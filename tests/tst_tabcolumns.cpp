// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/scanmessages.h"
#include "window/tabcolumns.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextLayout>

using namespace tovix;

namespace {

// Where each tabbed line's text after its tabs starts, laid out as Qt lays
// out text with the given tab stop distance.
QList<qreal> columns(const QString &text, const QFont &font, qreal distance)
{
    QList<qreal> starts;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        // The last tab is the one that counts: a line may hold several in a row, and the text
        // behind them begins at tabs + 1. Lines without a tab add no entry.
        const int tabs = int(line.lastIndexOf(QLatin1Char('\t')));
        if (tabs < 0)
            continue;
        QTextLayout layout(line, font);
        QTextOption option;
        option.setTabStopDistance(distance);
        layout.setTextOption(option);
        layout.beginLayout();
        // The line is given no width, so it does not wrap, and its positions are read only after
        // endLayout has finished it.
        QTextLine laid = layout.createLine();
        layout.endLayout();
        starts << laid.cursorToX(tabs + 1);
    }
    return starts;
}

} // namespace

// The distance that TabColumns works out for a real summary is handed to columns(), which measures
// where Qt then puts the text after the tabs.
class TestTabColumns : public QObject
{
    Q_OBJECT
private slots:
    void summaryColumnsLineUp_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qreal>("points");
        // Two families at three sizes give six rows, because the distance is worked out from the
        // font's metrics.
        for (const QString &family :
             {QApplication::font().family(), QStringLiteral("Noto Sans CJK JP")})
            for (const qreal points : {8.0, 9.0, 12.0})
                QTest::addRow("%s %g pt", qPrintable(family), points) << family << points;
    }

    void summaryColumnsLineUp()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        QFont font(family);
        font.setPointSizeF(points);
        const QString summary = ScanMessages::summary(40000, 39999, 12, 1234.567f);

        const qreal distance = TabColumns::aligningDistance(summary, QFontMetricsF(font));
        QVERIFY(distance > 0);
        const QList<qreal> starts = columns(summary, font, distance);
        // Checked before the loop, which would otherwise pass without comparing anything if no
        // line had a tab.
        QCOMPARE(starts.size(), 4);
        for (const qreal start : starts)
            QCOMPARE(start, starts.first());
    }

    void textWithoutTabsIsLeftAlone()
    {
        QLabel label(QStringLiteral("フォルダが見つかりません"));
        const QSize before = label.minimumSize();
        TabColumns::align(&label);
        QCOMPARE(label.minimumSize(), before);
        QVERIFY(label.children().isEmpty());
    }
};

// The application object must exist before the tests ask for its font or make a QLabel.
QTEST_MAIN(TestTabColumns)
#include "tst_tabcolumns.moc"
