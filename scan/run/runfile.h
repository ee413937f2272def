// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace tovix {

// One listed file of a run, as the walk knows it. Whether it is still in
// play is the run's to record (ScanRun).
struct RunFile
{
    QByteArray listed; // the name as listed, the file system's bytes
    QByteArray path;
    QString shownName;      // the name as the captions show it
    qint64 length = 0;      // as listed
    QByteArray holdingName; // its name in the holding folder once moved
    qint64 movedLength = 0; // its length when it moved
};

} // namespace tovix
