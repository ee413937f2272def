// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/thumbnailloader.h"

#include "scan/decode/picturedecoder.h"
#include "scan/decode/samebytes.h"

#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <system_error>

namespace tovix {

struct ThumbnailLoader::Shared
{
    int dirFds[2] = {-1, -1};
    std::mutex mutex;
    std::deque<std::pair<quint64, Request>> waiting; // newest at the back
    QSet<quint64> queued;                            // waiting or under way
    // Finished, with the generation each was asked in, for deliver(): handed
    // over under this lock, which ThreadSanitizer sees, not inside the queued
    // call.
    struct Finished
    {
        quint64 key = 0;
        Result result;
        quint64 generation = 0;
    };
    std::deque<Finished> finished;
    int workers = 0;
    int maxWorkers = 2;
    quint64 generation = 0;

    ~Shared()
    {
        for (int fd : dirFds)
            if (fd >= 0)
                ::close(fd);
    }
};

ThumbnailLoader::ThumbnailLoader(int folderFd, int holdingFd, int threads, int cacheKilobytes,
                                 QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_cache(cacheKilobytes)
{
    m_shared->dirFds[TargetFolder] = folderFd >= 0 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1;
    m_shared->dirFds[HoldingFolder] = holdingFd >= 0 ? ::fcntl(holdingFd, F_DUPFD_CLOEXEC, 0) : -1;
    m_shared->maxWorkers = qMax(1, threads);
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->waiting.clear();
        ++m_shared->generation;
    }
    // Each decode is bounded by the decoder's limits: the wait is too.
    m_workers.wait();
}

const ThumbnailLoader::Result *ThumbnailLoader::cached(quint64 key)
{
    // The cache keeps ownership: a later insert or clear may delete the object, so don't hold on
    // to the pointer.
    return m_cache.object(key);
}

int ThumbnailLoader::pending() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return int(m_shared->queued.size());
}

void ThumbnailLoader::clear()
{
    m_cache.clear();
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    for (const auto &entry : m_shared->waiting)
        m_shared->queued.remove(entry.first);
    m_shared->waiting.clear();
    ++m_shared->generation;
}

void ThumbnailLoader::request(quint64 key, const Request &request)
{
    if (m_cache.contains(key))
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->queued.contains(key))
            return;
        m_shared->queued.insert(key);
        m_shared->waiting.emplace_back(key, request);
        // Rows scrolled past long ago: asked for again if they come back.
        while (m_shared->waiting.size() > size_t(kMaxWaiting)) {
            m_shared->queued.remove(m_shared->waiting.front().first);
            m_shared->waiting.pop_front();
        }
    }
    startWorkers();
}

namespace {

ThumbnailLoader::Result load(const int dirFds[2], const ThumbnailLoader::Request &request)
{
    ThumbnailLoader::Result result;
    const int dirFd = dirFds[request.folder];
    // A moved file was a picture of the formats its run asked for: any of them.
    const PictureDecoder decoder(FileSystem::real(), PictureFormats::all());
    DecodeResult decoded = decoder.decodeAt(dirFd, request.name, request.side);
    result.failure =
        decoded.ok ? 0 : (decoded.failure ? decoded.failure : DecodeFailure::CannotProcess);
    result.naturalSize = decoded.naturalSize;
    if (decoded.ok) {
        const QSize bound(request.side, request.side);
        result.image =
            request.side > 0 &&
                    (decoded.image.width() > request.side || decoded.image.height() > request.side)
                ? decoded.image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : decoded.image;
    }
    if (!request.otherName.isEmpty())
        result.sameBytes = sameBytes(FileSystem::real(), dirFd, request.name,
                                     dirFds[request.otherFolder], request.otherName);
    return result;
}

} // namespace

void ThumbnailLoader::startWorkers()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    while (m_shared->workers < m_shared->maxWorkers &&
           m_shared->waiting.size() > size_t(m_shared->workers)) {
        ++m_shared->workers;
        std::shared_ptr<Shared> shared = m_shared;
        try {
            m_workers.start([this, shared] {
                for (;;) {
                    std::pair<quint64, Request> job;
                    quint64 generation = 0;
                    {
                        std::lock_guard<std::mutex> locked(shared->mutex);
                        if (shared->waiting.empty()) {
                            --shared->workers;
                            return;
                        }
                        job = std::move(shared->waiting.back());
                        shared->waiting.pop_back();
                        generation = shared->generation;
                    }
                    Result result = load(shared->dirFds, job.second);
                    {
                        std::lock_guard<std::mutex> locked(shared->mutex);
                        shared->finished.push_back({job.first, std::move(result), generation});
                    }
                    // The loader outlives its workers: its destructor waits.
                    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
                }
            });
        } catch (const std::system_error &) {
            // No thread to be had: those at work take the rest.
            --m_shared->workers;
            break;
        }
    }
}

void ThumbnailLoader::deliver()
{
    // One at a time: a receiver of ready() may ask for more or clear.
    for (;;) {
        Shared::Finished one;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->finished.empty())
                return;
            one = std::move(m_shared->finished.front());
            m_shared->finished.pop_front();
            m_shared->queued.remove(one.key);
            if (one.generation != m_shared->generation)
                continue; // asked for before the last clear()
        }
        const qsizetype kilobytes = one.result.image.sizeInBytes() / 1024 + 1;
        m_cache.insert(one.key, new Result(std::move(one.result)), kilobytes);
        emit ready(one.key);
    }
}

} // namespace tovix
