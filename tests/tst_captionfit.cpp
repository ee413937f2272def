// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/windowprobe.h"
#include "window/form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace tovix;

using WindowProbe::control;

namespace {

// Text drawn in pure red on white: red ink is text, nothing else the style
// draws (grey bevels, blue focus) counts.
bool isInk(QRgb pixel)
{
    return qRed(pixel) - std::max(qGreen(pixel), qBlue(pixel)) > 60;
}

// The device pixels the ink covers.
QRect inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isInk(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The text's ink as it looks whole: drawn on a free area at the same
// device pixel ratio.
QRect wholeInk(const QString &text, const QFont &font, qreal ratio)
{
    const QFontMetricsF metrics(font);
    const QSizeF free(metrics.horizontalAdvance(text) + 40, metrics.height() * 2 + 40);
    QImage image((free * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.drawText(QPointF(20, 20 + metrics.ascent()), text);
    painter.end();
    return inkBounds(image);
}

void paintTextRed(QWidget &window)
{
    QPalette palette = window.palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, Qt::red);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
        palette.setColor(role, Qt::white);
    window.setPalette(palette);
}

QString shownText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    return qobject_cast<QLineEdit *>(w)->text();
}

} // namespace

// Every caption fits its fixed box at the desktop's usual font sizes, at the
// scale factor this run was started with (QT_SCALE_FACTOR): the box shows as
// much ink as the text has when drawn on a free area.
class TestCaptionFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void captionShowsWhole_data();
    void captionShowsWhole();
    void windowKeepsItsFamily();
    void desktopFontChangedWhileOpen();

private:
    QFont m_desktop;
};

void TestCaptionFit::initTestCase()
{
    m_desktop = QApplication::font();
    qInfo("scale factor %s, font %s", qgetenv("QT_SCALE_FACTOR").constData(),
          qPrintable(m_desktop.family()));
}

void TestCaptionFit::captionShowsWhole_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text"); // empty: the caption as it is

    const QStringList captions = {"Label1",  "Label2",   "Label6",  "Label3", "ChkItti",
                                  "CmdPath", "CmdStart", "CmdStop", "CmdEnd"};
    // The desktop's own family, and the one a Japanese desktop sets, whose
    // lines are taller.
    for (const QString &family : {m_desktop.family(), QStringLiteral("Noto Sans CJK JP")})
        for (const qreal points : {9.0, 10.0, 11.0, 12.0}) {
            const auto row = [&family, points](const QString &name, const QString &text) {
                QTest::addRow("%s, %s %g pt", qPrintable(name), qPrintable(family), points)
                    << family << points << name << text;
            };
            for (const QString &name : captions)
                row(name, QString());
            // The widest read-out, and a path with descenders and Japanese.
            row(QStringLiteral("Label8"), QStringLiteral("100"));
            row(QStringLiteral("Text1"), QStringLiteral("/home/gjpqy/写真"));
        }
}

void TestCaptionFit::captionShowsWhole()
{
    QFETCH(QString, family);
    QFETCH(qreal, points);
    QFETCH(QString, control);
    QFETCH(QString, text);

    QFont desktop = m_desktop;
    desktop.setFamily(family);
    desktop.setPointSizeF(points);
    QApplication::setFont(desktop);
    QTemporaryDir store;
    Form1 form{SettingsStore(store.path())};
    paintTextRed(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QWidget *box = WindowProbe::control(form, control);
    if (auto *field = qobject_cast<QLineEdit *>(box)) {
        field->setText(text);
        field->setCursorPosition(0);
    } else if (!text.isEmpty()) {
        qobject_cast<QLabel *>(box)->setText(text);
    }
    const QString shown = shownText(box);
    const QPixmap grab = box->grab();
    const qreal ratio = grab.devicePixelRatio();
    const QRect seen = inkBounds(grab.toImage());
    const QRect whole = wholeInk(shown, box->font(), ratio);

    // A pixel of antialiasing either way, from where the text starts.
    const QString what = QStringLiteral("%1 in %2 x %3 at ratio %4: ink %5 x %6, whole %7 x %8")
                             .arg(shown, QString::number(box->width()),
                                  QString::number(box->height()), QString::number(ratio),
                                  QString::number(seen.width()), QString::number(seen.height()),
                                  QString::number(whole.width()), QString::number(whole.height()));
    QVERIFY2(seen.width() >= whole.width() - 1, qPrintable(what));
    QVERIFY2(seen.height() >= whole.height() - 1, qPrintable(what));
    QCOMPARE(form.size(), QSize(249, 335));
}

void TestCaptionFit::windowKeepsItsFamily()
{
    QFont desktop = m_desktop;
    desktop.setPointSizeF(12);
    QApplication::setFont(desktop);
    QTemporaryDir store;
    Form1 form{SettingsStore(store.path())};
    for (const QString &name : WindowProbe::controlNames()) {
        const QFont font = control(form, name)->font();
        QCOMPARE(font.family(), desktop.family());
        QVERIFY2(font.pointSizeF() <= 12, qPrintable(name));
    }
    // Message boxes and dialogs have room for the desktop's own size.
    QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("x"), QMessageBox::Ok, &form);
    QCOMPARE(box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->font().pointSizeF(), 12.0);
}

void TestCaptionFit::desktopFontChangedWhileOpen()
{
    QFont small = m_desktop;
    small.setPointSizeF(6);
    QApplication::setFont(small);
    QTemporaryDir store;
    Form1 open{SettingsStore(store.path())};
    QCOMPARE(open.font().pointSizeF(), 6.0);

    // The desktop's settings change to 12 points: the open window refits.
    QFont large = m_desktop;
    large.setPointSizeF(12);
    QApplication::setFont(large);
    Form1 fresh{SettingsStore(store.path())};
    QVERIFY(fresh.font().pointSizeF() > 6);
    QCOMPARE(open.font(), fresh.font());
}

QTEST_MAIN(TestCaptionFit)
#include "tst_captionfit.moc"
