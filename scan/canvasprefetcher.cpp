#include "canvasprefetcher.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

CanvasPrefetcher::CanvasPrefetcher(const PictureDecoder &decoder, std::vector<QByteArray> paths,
                                   int side, int gridStep, int threads)
    : m_decoder(decoder), m_paths(std::move(paths)), m_side(side), m_gridStep(gridStep),
      m_pictures(m_paths.size()), m_present(new std::atomic<bool>[m_paths.size()]()),
      m_dropped(m_paths.size(), 0)
{
    m_workers = int(qMin<size_t>(size_t(qMax(threads, 0)), m_paths.size()));
    m_pool.setMaxThreadCount(qMax(m_workers, 1));
    m_lookahead = qMax<size_t>(m_lookahead, size_t(4 * m_workers));
    for (int i = 0; i < m_workers; ++i)
        m_pool.start([this] { work(); });
}

CanvasPrefetcher::~CanvasPrefetcher()
{
    cancel();
    // The workers use this object: wait for them before it goes away.
    m_pool.waitForDone();
}

void CanvasPrefetcher::cancel()
{
    m_cancelled = true;
    QMutexLocker lock(&m_mutex);
    m_room.wakeAll();
}

std::shared_ptr<const CanvasPicture> CanvasPrefetcher::decodeNow(size_t i) const
{
    auto picture = std::make_shared<CanvasPicture>();
    picture->decoded = m_decoder.decodeCanvas(m_paths[i], m_side);
    if (picture->decoded.ok)
        picture->grid =
            std::make_shared<const LumaGrid>(sampleGrid(picture->decoded.image, m_gridStep));
    return picture;
}

void CanvasPrefetcher::work()
{
    // Below the window's thread: when the cores are busy, the run and its
    // event handling come first and the decoding waits. Linux takes a
    // thread's id here and changes that thread alone.
    setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 5);
    // Positions are taken in list order, which is the order the run needs them.
    for (size_t i = m_next++; i < m_paths.size() && !m_cancelled; i = m_next++) {
        {
            QMutexLocker lock(&m_mutex);
            while (i > m_frontier + m_lookahead && !m_cancelled)
                m_room.wait(&m_mutex);
            if (m_dropped[i] || m_cancelled)
                continue;
        }
        auto picture = decodeNow(i);
        QMutexLocker lock(&m_mutex);
        if (!m_dropped[i] && !m_pictures[i]) {
            m_pictures[i] = std::move(picture);
            m_present[i].store(true, std::memory_order_release);
        }
        m_ready.wakeAll();
    }
    QMutexLocker lock(&m_mutex);
    m_ready.wakeAll();
}

const CanvasPicture &CanvasPrefetcher::take(size_t i, const std::function<void()> &whileWaiting)
{
    // The common case, once decoding is ahead: no lock, no reference count.
    if (i <= m_frontier && m_present[i].load(std::memory_order_acquire))
        return *m_pictures[i];
    {
        QMutexLocker lock(&m_mutex);
        if (i > m_frontier) {
            m_frontier = i;
            m_room.wakeAll();
        }
        for (;;) {
            if (m_pictures[i])
                return *m_pictures[i];
            // With workers the run only waits, handling window events, so a
            // long decode never freezes the window.
            if (m_workers == 0 || m_cancelled)
                break;
            m_ready.wait(&m_mutex, 5);
            if (m_pictures[i])
                return *m_pictures[i];
            lock.unlock();
            if (whileWaiting)
                whileWaiting();
            lock.relock();
        }
    }
    auto picture = decodeNow(i);
    QMutexLocker lock(&m_mutex);
    if (!m_pictures[i]) {
        m_pictures[i] = std::move(picture);
        m_present[i].store(true, std::memory_order_release);
    }
    return *m_pictures[i];
}

void CanvasPrefetcher::put(size_t i, std::shared_ptr<const CanvasPicture> picture)
{
    QMutexLocker lock(&m_mutex);
    m_pictures[i] = std::move(picture);
    m_present[i].store(true, std::memory_order_release);
}

void CanvasPrefetcher::drop(size_t i)
{
    QMutexLocker lock(&m_mutex);
    m_dropped[i] = 1;
    m_present[i].store(false, std::memory_order_relaxed);
    m_pictures[i].reset();
}
