// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/run/runsteps.h"

#include <memory>

namespace tovix {

class ScanRun;

// The reference walk: every pair still in play drawn into the two slots and
// judged, in the scan's order, as the window shows it. The fast walk shows
// and does the same (tests/tst_fastpath.cpp checks it against this one).
class PlainWalk final : public RunWalk
{
public:
    explicit PlainWalk(RunSteps &steps);

    // True when a stop ended it.
    bool run();

    Freshness redrawIfChanged(int slot, size_t i) override;
    bool judgeAgain(size_t j, size_t k) override;
    FileIdentity confirmedIdentity(int slot, size_t i) const override;
    quint64 confirmedBytesHash(int slot, size_t i) const override;
    Agreement agreementOf(size_t j, size_t k) override;
    PairSignals pairSignalsOf(size_t j, size_t k) override;
    void takeOut(size_t i) override;

private:
    // Decodes file i into the slot, shows it and yields to the window. False
    // after a reported failure.
    bool draw(int slot, size_t i);

    RunSteps &m_steps;
    ScanRun &m_run;
    FileIdentity m_seen[2]; // what each slot's last check found
};

} // namespace tovix
