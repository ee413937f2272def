// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/files/openoutcome.h"
#include "scan/record/restorer.h"

#include <QByteArray>
#include <QList>

namespace tovix {

// Puts chosen moves of one run back, through the Restorer, exactly as
// "tovix restore" would: newest first, each put back or left with its reason,
// each restore recorded in the journal.
namespace PutBack {

struct Report
{
    OpenOutcome opened; // the Restorer's open()
    QList<Restorer::Outcome> outcomes;
    int journalError = 0;
};

// seqs: the moves' numbers in the run; empty for all of them.
Report restore(const QByteArray &folder, qint64 run, const QList<qint64> &seqs,
               FileSystem &fs = FileSystem::real());

} // namespace PutBack

} // namespace tovix
