// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/likeness/comparesettings.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

namespace tovix {

// A seeded random folder for the differential tests: a few pictures, each
// with copies of other sizes, formats and qualities (byte-identical ones
// too, for exact-match mode), unrelated pictures, broken and empty files,
// names already taken in the holding folder. The listing order is part of
// the draw.
struct RandomFolder
{
    QList<QByteArray> order;
    void write(const QByteArray &root, quint32 seed);
};

// Settings drawn as the differential tests draw them: exact match, the
// scroll bars anywhere, or the defaults with the switch unticked or greyed.
CompareSettings randomSettings(QRandomGenerator &random);

} // namespace tovix
