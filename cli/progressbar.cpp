// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progressbar.h"

#include <QByteArray>
#include <QList>

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace tovix {

namespace {

// Draws and redraws one terminal line. start() resets the run's figures, and update() stores new
// ones but redraws only after a tenth of a second, at the end or after a resize. The signal
// handler does no more than set this flag, of a type a handler may write; draw() clears it and
// asks for the width again. hide() and show() work from the stored figures.
volatile std::sig_atomic_t s_resized = 0;
constexpr int kWidestBar = 30;
constexpr int kDefaultColumns = 80;

QByteArray percent(double share)
{
    // Cut off, not rounded: 0.999 shows as 99%, so 100% waits for the last pair.
    return QByteArray::number(int(share * 100)).rightJustified(3, ' ') + "%";
}

QByteArray pairs(qint64 done, qint64 total)
{
    return QByteArray::number(done) + "/" + QByteArray::number(total) + " pairs";
}

QByteArray timeLeft(qint64 seconds)
{
    if (seconds < 0)
        return {};
    // 65 seconds give "1:05 left".
    return QByteArray::number(seconds / 60) + ":" +
           QByteArray::number(seconds % 60).rightJustified(2, '0') + " left";
}

QByteArray bar(double share, int width)
{
    const int filled = int(share * width);
    return "[" + QByteArray(filled, '#') + QByteArray(width - filled, '.') + "]";
}

} // namespace

ProgressBar::ProgressBar(FILE *stream) : m_stream(stream), m_enabled(::isatty(fileno(stream)) == 1)
{
    if (!m_enabled)
        return;
    struct sigaction action = {};
    action.sa_handler = [](int) { s_resized = 1; };
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls resume where they can, so resizing the window does not make
    // them fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    m_columns = columns();
}

int ProgressBar::columns() const
{
    struct winsize size = {};
    if (::ioctl(fileno(m_stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

void ProgressBar::start(qint64 total)
{
    m_elapsed.start();
    // Far enough back that the first update() always draws.
    m_lastDrawMs = -1000;
    m_timeLeft.reset();
    m_started = true;
    m_done = 0;
    m_total = total;
    m_secondsLeft = -1;
    if (m_enabled)
        draw();
}

QByteArray ProgressBar::line(qint64 done, qint64 total, qint64 secondsLeft, int width)
{
    // With no pairs at all the run counts as done, which also avoids dividing by zero.
    const double share = total > 0 ? double(done) / double(total) : 1.0;
    QByteArray text = bar(share, width) + " " + percent(share) + "  " + pairs(done, total);
    const QByteArray left = timeLeft(secondsLeft);
    if (!left.isEmpty())
        text += "  " + left;
    return text;
}

QByteArray ProgressBar::fitted(qint64 done, qint64 total, qint64 secondsLeft, int columns)
{
    const int room = qMax(columns - 1, 0);
    const double share = total > 0 ? double(done) / double(total) : 1.0;
    const QByteArray left = timeLeft(secondsLeft);
    const QByteArray figures = percent(share) + "  " + pairs(done, total);
    const QByteArray all = left.isEmpty() ? figures : figures + "  " + left;
    // The most that fits: a bar of ten characters at least, or none.
    for (const QByteArray &text : {all, figures}) {
        // The 3 are two brackets and a space. For " 50%  12/24 pairs  1:05 left", 28 characters,
        // 40 columns leave 39 - 28 - 3 = 8, too few; without the time, 39 - 17 - 3 gives a bar of
        // 19.
        const int barWidth = qMin(kWidestBar, room - int(text.size()) - 3);
        if (barWidth >= 10)
            return bar(share, barWidth) + " " + text;
    }
    for (const QByteArray &text : {all, figures})
        if (text.size() <= room)
            return text;
    return percent(share).left(room);
}

void ProgressBar::update(qint64 done, qint64 total)
{
    if (!m_enabled)
        return;
    const qint64 now = m_elapsed.elapsed();
    // Before the early return, so the estimate gets every step and not only the drawn ones.
    m_timeLeft.add(now, done);
    m_done = done;
    m_total = total;
    if (s_resized == 0 && now - m_lastDrawMs < 100 && done < total)
        return;
    m_lastDrawMs = now;
    m_secondsLeft = m_timeLeft.seconds(now, done, total);
    draw();
}

void ProgressBar::draw()
{
    if (s_resized != 0) {
        // Cleared before the width is asked, so a resize that comes in between sets it again and
        // is handled at the next draw.
        s_resized = 0;
        m_columns = columns();
    }
    // The escape at the end wipes what a longer line left behind.
    const QByteArray text = "\r" + fitted(m_done, m_total, m_secondsLeft, m_columns) + "\033[K";
    std::fwrite(text.constData(), 1, size_t(text.size()), m_stream);
    std::fflush(m_stream);
    m_shown = true;
}

void ProgressBar::hide()
{
    if (!m_shown)
        return;
    std::fputs("\r\033[K", m_stream);
    std::fflush(m_stream);
    m_shown = false;
}

void ProgressBar::show()
{
    if (m_enabled && m_started && !m_shown)
        draw();
}

} // namespace tovix
