// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/timeleft.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

#include <cstdio>

namespace tovix {

// A one-line progress bar on a terminal: the share done, pairs passed of the
// total and, once there is enough to go on, the time left. It is drawn when
// the run starts and stays on its line: other output takes it off for a
// moment (hide(), then show()). It draws at most ten times a second, and
// nothing at all when its stream is not a terminal. It fits the terminal's
// width (asked again after each SIGWINCH), one column short of it, so that a
// line never wraps and "\r" always returns to its start.
class ProgressBar
{
public:
    explicit ProgressBar(FILE *stream);
    ~ProgressBar() { hide(); }

    bool enabled() const { return m_enabled; }
    // Draws the bar at nothing done of total pairs.
    void start(qint64 total);
    void update(qint64 done, qint64 total);
    // Takes the bar off its line, before other output or at the end.
    void hide();
    // Draws it again after other output, when it was there before.
    void show();

    // "[#####.....]  50%  12/24 pairs  1:05 left", width characters of bar;
    // secondsLeft -1 leaves the time out.
    static QByteArray line(qint64 done, qint64 total, qint64 secondsLeft, int width = 30);
    // The line in at most columns - 1 characters: the bar takes what the
    // figures leave, up to 30; on a narrow terminal the time left, then the
    // pairs, then the bar give way.
    static QByteArray fitted(qint64 done, qint64 total, qint64 secondsLeft, int columns);

private:
    int columns() const;
    void draw();

    FILE *m_stream;
    bool m_enabled;
    bool m_started = false;
    bool m_shown = false;
    int m_columns = 80;
    QElapsedTimer m_elapsed;
    qint64 m_lastDrawMs = -1000;
    TimeLeft m_timeLeft;
    qint64 m_done = 0;
    qint64 m_total = 0;
    qint64 m_secondsLeft = -1;
};

} // namespace tovix
