// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/moveorder.h"

#include <algorithm>

namespace tovix {

namespace MoveOrder {

// Lists indexes into run.moves from the last to the first, and returns that unless the least alike
// pairs are asked for.
QList<qsizetype> shown(const JournalFormat::Run &run, bool leastAlikeFirst)
{
    QList<qsizetype> order;
    for (qsizetype m = run.moves.size() - 1; m >= 0; --m)
        order.append(m);
    if (!leastAlikeFirst)
        return order;
    const auto counted = [](const JournalFormat::Move &m) {
        return m.agreedPoints >= 0 && m.samplePoints > 0;
    };
    // Stable, so ties keep the order built above. Shares are compared by cross products, without
    // dividing: for 90 of 100 against 80 of 144, 90 * 144 is not below 80 * 100, so the second
    // goes first.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const JournalFormat::Move &ma = run.moves.at(a);
        const JournalFormat::Move &mb = run.moves.at(b);
        if (counted(ma) != counted(mb))
            return !counted(ma);
        // In long double: a planted journal's counts overflow a product of two.
        return counted(ma) && static_cast<long double>(ma.agreedPoints) * mb.samplePoints <
                                  static_cast<long double>(mb.agreedPoints) * ma.samplePoints;
    });
    return order;
}

} // namespace MoveOrder

} // namespace tovix
