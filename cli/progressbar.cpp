#include "cli/progressbar.h"

#include <QByteArray>

#include <unistd.h>

ProgressBar::ProgressBar(FILE *stream) : m_stream(stream), m_enabled(::isatty(fileno(stream)) == 1)
{
}

void ProgressBar::start()
{
    m_elapsed.start();
    m_lastDrawMs = -1000;
}

QByteArray ProgressBar::line(qint64 done, qint64 total, qint64 elapsedMs, int width)
{
    const double share = total > 0 ? double(done) / double(total) : 1.0;
    const int filled = int(share * width);
    QByteArray text = "[" + QByteArray(filled, '#') + QByteArray(width - filled, '.') + "] ";
    text += QByteArray::number(int(share * 100)).rightJustified(3, ' ') + "%  ";
    text += QByteArray::number(done) + "/" + QByteArray::number(total) + " pairs";
    if (done > 0 && done < total) {
        const qint64 leftSeconds =
            qint64(double(elapsedMs) * double(total - done) / double(done) / 1000.0 + 0.5);
        text += "  " + QByteArray::number(leftSeconds / 60) + ":" +
                QByteArray::number(leftSeconds % 60).rightJustified(2, '0') + " left";
    }
    return text;
}

void ProgressBar::update(qint64 done, qint64 total)
{
    if (!m_enabled)
        return;
    const qint64 now = m_elapsed.elapsed();
    if (now - m_lastDrawMs < 100 && done < total)
        return;
    m_lastDrawMs = now;
    const QByteArray text = "\r" + line(done, total, now) + "\033[K";
    std::fwrite(text.constData(), 1, size_t(text.size()), m_stream);
    std::fflush(m_stream);
    m_shown = true;
}

void ProgressBar::clear()
{
    if (!m_shown)
        return;
    std::fputs("\r\033[K", m_stream);
    std::fflush(m_stream);
    m_shown = false;
}
