// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/stretch.h"
#ifdef TOVIX_STRETCH_METHODS
#include "bench/stretchmethods.h"
#endif

#include <QtTest>

using namespace tovix;

// The engine's stretch, and every method the benchmark compares with it (when
// the benchmarks are built), must fill the whole canvas with the picture, each
// axis on its own, whether it shrinks or grows an axis.
class TstStretch : public QObject
{
    Q_OBJECT

private slots:
    void fillsCanvas_data();
    void fillsCanvas();
};

namespace {

constexpr int kSide = 111;

const std::pair<StretchFunction, const char *> kMethods[] = {
    {stretchToCanvas, "nearest"},
#ifdef TOVIX_STRETCH_METHODS
    {stretchAs<StretchMethod::Nearest>, "nearest (benchmark's)"},
    {stretchAs<StretchMethod::Bilinear>, "bilinear"},
    {stretchAs<StretchMethod::AreaAverage>, "area"},
    {stretchAs<StretchMethod::QtSmooth>, "qt-smooth"},
    {stretchAs<StretchMethod::Tent>, "tent"},
    {stretchAs<StretchMethod::Lanczos3>, "lanczos3"},
#endif
};

QImage halves(QSize size, Qt::Orientation split)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (split == Qt::Horizontal ? x >= size.width() / 2 : y >= size.height() / 2)
                image.setPixel(x, y, qRgb(255, 255, 255));
    return image;
}

// Whether every canvas pixel whose coordinate on the split axis is in [from, to] is colour.
bool bandIs(const QImage &canvas, Qt::Orientation split, int from, int to, QRgb colour)
{
    for (int a = from; a <= to; ++a)
        for (int b = 0; b < canvas.width(); ++b) {
            const QRgb px = split == Qt::Horizontal ? canvas.pixel(a, b) : canvas.pixel(b, a);
            if ((px & 0xFFFFFF) != (colour & 0xFFFFFF))
                return false;
        }
    return true;
}

} // namespace

void TstStretch::fillsCanvas_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QSize>("size");
    // Shrinking, growing, both at once, the canvas size itself, one pixel.
    const QSize sizes[] = {QSize(640, 480), QSize(40, 30), QSize(1000, 60), QSize(111, 111),
                           QSize(1, 1)};
    for (int m = 0; m < int(std::size(kMethods)); ++m)
        for (const QSize &size : sizes)
            QTest::addRow("%s %dx%d", kMethods[m].second, size.width(), size.height()) << m << size;
}

void TstStretch::fillsCanvas()
{
    QFETCH(int, method);
    QFETCH(QSize, size);
    const StretchFunction stretch = kMethods[method].first;

    // A flat picture stays exactly its colour everywhere: the weights of every
    // canvas pixel add up to one, at the edges too.
    QImage flat(size, QImage::Format_RGB32);
    flat.fill(qRgb(200, 120, 30));
    const QImage canvas = stretch(flat, kSide);
    QCOMPARE(canvas.size(), QSize(kSide, kSide));
    QCOMPARE(canvas.format(), QImage::Format_RGB32);
    QVERIFY(bandIs(canvas, Qt::Horizontal, 0, kSide - 1, qRgb(200, 120, 30)));

    // Black left or top half, white other half: each half of the picture lands
    // on its own half of the canvas, away from the blur of the seam.
    for (Qt::Orientation split : {Qt::Horizontal, Qt::Vertical}) {
        const int along = split == Qt::Horizontal ? size.width() : size.height();
        if (along < 2 || along % 2)
            continue;
        const QImage c = stretch(halves(size, split), kSide);
        QVERIFY2(bandIs(c, split, 0, kSide / 2 - 12, qRgb(0, 0, 0)), "first half not black");
        QVERIFY2(bandIs(c, split, kSide / 2 + 12, kSide - 1, qRgb(255, 255, 255)),
                 "second half not white");
    }
}

QTEST_APPLESS_MAIN(TstStretch)
#include "tst_stretch.moc"
