#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <cstdio>

// A one-line progress bar on a terminal: the share done, pairs passed of the
// total and the time left. It draws at most ten times a second, and nothing
// at all when its stream is not a terminal. It fits the terminal's width
// (asked again after each SIGWINCH), one column short of it, so that a line
// never wraps and "\r" always returns to its start.
class ProgressBar
{
public:
    explicit ProgressBar(FILE *stream);
    ~ProgressBar() { clear(); }

    bool enabled() const { return m_enabled; }
    void start();
    void update(qint64 done, qint64 total);
    // Takes the bar off the line, before other output or at the end.
    void clear();

    // "[#####.....]  50%  12/24 pairs  1:05 left", width characters of bar.
    static QByteArray line(qint64 done, qint64 total, qint64 elapsedMs, int width = 30);
    // The line in at most columns - 1 characters: the bar takes what the
    // figures leave, up to 30; on a narrow terminal the time left, then the
    // pairs, then the bar give way.
    static QByteArray fitted(qint64 done, qint64 total, qint64 elapsedMs, int columns);

private:
    int columns() const;

    FILE *m_stream;
    bool m_enabled;
    bool m_shown = false;
    int m_columns = 80;
    QElapsedTimer m_elapsed;
    qint64 m_lastDrawMs = -1000;
};
