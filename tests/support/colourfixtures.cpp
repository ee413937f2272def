// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/colourfixtures.h"

#include <QRandomGenerator>

namespace tovix {

namespace Fixtures {

Colourings colourings(QSize size)
{
    Colourings c{QImage(size, QImage::Format_RGB32), {}, {}};
    c.grey = c.own.copy();
    c.opposite = c.own.copy();
    QRandomGenerator random(27);
    const auto rgb = [](double y, double cb, double cr) {
        return qRgb(qBound(0, qRound(y + 1.402 * cr), 255),
                    qBound(0, qRound(y - 0.344136 * cb - 0.714136 * cr), 255),
                    qBound(0, qRound(y + 1.772 * cb), 255));
    };
    const int cell = 25;
    for (int row = 0; row * cell < size.height(); ++row)
        for (int column = 0; column * cell < size.width(); ++column) {
            const double y = 80 + random.bounded(90);
            const double cb = random.bounded(80) - 40.0;
            const double cr = random.bounded(80) - 40.0;
            for (int py = row * cell; py < qMin(size.height(), (row + 1) * cell); ++py)
                for (int px = column * cell; px < qMin(size.width(), (column + 1) * cell); ++px) {
                    c.own.setPixel(px, py, rgb(y, cb, cr));
                    c.grey.setPixel(px, py, rgb(y, 0, 0));
                    c.opposite.setPixel(px, py, rgb(y, -cb, -cr));
                }
        }
    return c;
}

} // namespace Fixtures

} // namespace tovix
