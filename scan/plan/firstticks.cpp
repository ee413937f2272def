// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plan/firstticks.h"

#include "scan/plan/plan.h"

#include <algorithm>
#include <cmath>

namespace FirstTicks {

namespace {

// Percent of the sample points that must agree.
constexpr qint64 kAgreed = 90;
constexpr qint64 kAgreedThroughMovingFile = 97;

} // namespace

bool sameProportions(QSize a, QSize b)
{
    if (a.isEmpty() || b.isEmpty())
        return true;
    const double ratio = (double(a.width()) * b.height()) / (double(b.width()) * a.height());
    const int smallest = std::min({a.width(), a.height(), b.width(), b.height()});
    return std::abs(ratio - 1.0) <= 0.01 + 1.0 / smallest;
}

bool ticked(const Plan &plan, int move)
{
    const PlanMove &m = plan.moves()[size_t(move)];
    if (m.identical)
        return true;
    if (!sameProportions(plan.files()[size_t(m.moved)].pixels, plan.files()[size_t(m.kept)].pixels))
        return false;
    const qint64 needed = plan.keptMoves(move) ? kAgreedThroughMovingFile : kAgreed;
    return m.agreedPoints >= 0 && m.samplePoints > 0 &&
           100 * m.agreedPoints >= needed * m.samplePoints;
}

} // namespace FirstTicks
