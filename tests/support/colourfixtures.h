// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

namespace tovix {

namespace Fixtures {

// One picture in three colourings of the same brightness: cells of their own
// colours, of none (a greyscale version) and of the opposite colours. The
// run's brightness samples judge all three the same; only their colours tell
// them apart.
struct Colourings
{
    QImage own;
    QImage grey;
    QImage opposite;
};

Colourings colourings(QSize size = QSize(200, 150));

} // namespace Fixtures

} // namespace tovix
