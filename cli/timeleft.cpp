// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/timeleft.h"

namespace tovix {

namespace {

// Reports come after every row of pairs; a few a second are enough to keep.
constexpr qint64 kSampleSpacingMs = 250;

} // namespace

void TimeLeft::add(qint64 ms, qint64 done)
{
    if (!m_samples.isEmpty() && ms - m_samples.last().ms < kSampleSpacingMs)
        return;
    m_samples.append({ms, done});
    // The oldest kept is the last one at or before the window's start.
    while (m_samples.size() > 1 && m_samples.at(1).ms <= ms - kWindowMs)
        m_samples.removeFirst();
}

qint64 TimeLeft::seconds(qint64 ms, qint64 done, qint64 total) const
{
    if (m_samples.isEmpty() || done >= total)
        return -1;
    const Sample &from = m_samples.first();
    const qint64 spanMs = ms - from.ms;
    const qint64 passed = done - from.done;
    if (spanMs < kMinSpanMs || passed <= 0)
        return -1;
    return qint64(double(spanMs) * double(total - done) / double(passed) / 1000.0 + 0.5);
}

} // namespace tovix
