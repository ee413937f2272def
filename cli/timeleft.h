// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QtGlobal>

namespace tovix {

// How long a run has left, from the pace of its progress over the last
// twenty seconds or so. What comes before the first report (the listing, and
// in the fast walk the decode of every file) does not scale with the pairs,
// so the pace is measured from that report on, and nothing is estimated
// until the reports span two seconds: a first guess from one report read
// hours for a run of seconds.
class TimeLeft
{
public:
    static constexpr qint64 kMinSpanMs = 2000;
    static constexpr qint64 kWindowMs = 20000;

    void reset() { m_samples.clear(); }
    // A progress report: pairs done by ms since the run started.
    void add(qint64 ms, qint64 done);
    // Seconds left at ms, with done of total pairs passed; -1 when there is
    // not enough to estimate from, or nothing is left.
    qint64 seconds(qint64 ms, qint64 done, qint64 total) const;

private:
    struct Sample
    {
        qint64 ms = 0;
        qint64 done = 0;
    };
    QList<Sample> m_samples; // oldest first, a few a second
};

} // namespace tovix
