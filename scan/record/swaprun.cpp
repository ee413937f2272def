// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/swaprun.h"

namespace tovix {

namespace SwapRun {

// Matches a run's single move against earlier runs, newest first, for a restored move with the
// same two names in reverse; without one, the result's run stays 0.
Swapped of(const JournalFormat::Content &journal, qint64 runId)
{
    using State = JournalFormat::Move::State;
    qsizetype r = journal.runs.size() - 1;
    while (r >= 0 && journal.runs.at(r).id != runId)
        --r;
    if (r < 0 || journal.runs.at(r).moves.size() != 1)
        return {};
    const JournalFormat::Move &swap = journal.runs.at(r).moves.first();
    if (swap.keptInHolding)
        return {};
    // Example: this run moved b, keeping a; a match is a restored move of a that kept b.
    for (qsizetype earlier = r - 1; earlier >= 0; --earlier)
        for (const JournalFormat::Move &move : journal.runs.at(earlier).moves)
            if (move.state == State::Moved && move.restored && !move.keptInHolding &&
                move.name == swap.keptName && move.keptName == swap.name)
                return {journal.runs.at(earlier).id, move};
    return {};
}

} // namespace SwapRun

} // namespace tovix
