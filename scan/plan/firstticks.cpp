// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plan/firstticks.h"

#include "scan/plan/plan.h"

#include <algorithm>
#include <cmath>

namespace tovix {

namespace FirstTicks {

namespace {

// Integers are compared by cross-multiplying, so no rounding blurs the limit: 899 of 1000 fails 90
// percent, since 89900 is below 90000.
bool atLeast(qint64 points, qint64 of, qint64 percent)
{
    return points >= 0 && of > 0 && 100 * points >= percent * of;
}

} // namespace

bool sameProportions(QSize a, QSize b)
{
    if (a.isEmpty() || b.isEmpty())
        return true;
    const double ratio = (double(a.width()) * b.height()) / (double(b.width()) * a.height());
    const int smallest = std::min({a.width(), a.height(), b.width(), b.height()});
    // The slack grows as the smallest side shrinks. For 1000×750 against 333×250 the ratio is
    // about 1.001 and 0.014 is allowed; a smallest side of 20 would allow 0.06.
    return std::abs(ratio - 1.0) <= 0.01 + 1.0 / smallest;
}

bool ticked(const Plan &plan, int move)
{
    const PlanMove &m = plan.moves()[size_t(move)];
    if (m.identical)
        return true;
    if (!sameProportions(plan.files()[size_t(m.moved)].pixels, plan.files()[size_t(m.kept)].pixels))
        return false;
    const PairSignals &pair = m.pairSignals;
    if (pair.colourDifference > kColourDifference)
        return false;
    if (!plan.keptMoves(move))
        return atLeast(m.agreedPoints, m.samplePoints, kAgreed);
    // Both shares are measured against all sample points, not the strict one against those that
    // agreed. A negative strict count skips the second test.
    return atLeast(m.agreedPoints, m.samplePoints, kAgreedThroughMovingFile) &&
           (pair.strictAgreedPoints < 0 ||
            atLeast(pair.strictAgreedPoints, m.samplePoints, kStrictlyAgreedThroughMovingFile));
}

} // namespace FirstTicks

} // namespace tovix
