// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/threads/threadgroup.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QObject>
#include <QSize>

#include <memory>

namespace tovix {

// Decodes the review's pictures off the window's thread, through the engine's
// decoder and its limits, a few at a time: the newest requests first (the rows
// on screen now), the oldest dropped once too many wait. What came back is
// kept in a small cache of bounded bytes, the least recently used going
// first, so memory follows the screen, not the run.
class ThumbnailLoader : public QObject
{
    Q_OBJECT
public:
    enum Folder { TargetFolder, HoldingFolder };
    struct Request
    {
        Folder folder = TargetFolder;
        QByteArray name;
        int side = 0; // fits in side × side; 0: the natural size
        // When set, the bytes of this file are compared with the first one's.
        Folder otherFolder = TargetFolder;
        QByteArray otherName;
    };
    struct Result
    {
        QImage image;
        QSize naturalSize;
        int failure = 0; // DecodeFailure; 0 when the picture came
        bool sameBytes = false;
    };

    // The folders are duplicated: a decode under way never reads a folder
    // closed or reused meanwhile.
    ThumbnailLoader(int folderFd, int holdingFd, int threads = 2, int cacheKilobytes = 48 * 1024,
                    QObject *parent = nullptr);
    ~ThumbnailLoader() override;

    // The result, if in the cache; marks it most recently used.
    const Result *cached(quint64 key);
    // Queued unless cached or already waiting or under way.
    void request(quint64 key, const Request &request);
    // Drops every waiting request and the cache.
    void clear();
    // Waiting and under way, for tests and benchmarks.
    int pending() const;
    static constexpr int kMaxWaiting = 48;

signals:
    void ready(quint64 key);

private slots:
    // Takes what the workers finished, on the window's thread. Queued by
    // name: the call is then made inside Qt, whose hand-over of it through
    // the event queue ThreadSanitizer cannot see, not in a functor of ours.
    void deliver();

private:
    struct Shared;
    void startWorkers();

    std::shared_ptr<Shared> m_shared;
    ThreadGroup m_workers;
    QCache<quint64, Result> m_cache;
};

} // namespace tovix
