#pragma once

#include "likeness.h"
#include "picturedecoder.h"

#include <QByteArray>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One file of a run, decoded onto its canvas, with the canvas's sampled grid.
struct CanvasPicture
{
    DecodeResult decoded; // image is the canvas
    std::shared_ptr<const LumaGrid> grid;
};

// The per-run cache of canvases: every file is decoded at most once, ahead of
// the run, on a pool of worker threads. Workers only read files and produce
// canvases; the run takes them in its own order on its own thread. With no
// worker threads, each canvas is decoded on first use instead.
class CanvasPrefetcher
{
public:
    CanvasPrefetcher(const PictureDecoder &decoder, std::vector<QByteArray> paths, int side,
                     int gridStep, int threads);
    ~CanvasPrefetcher();
    CanvasPrefetcher(const CanvasPrefetcher &) = delete;
    CanvasPrefetcher &operator=(const CanvasPrefetcher &) = delete;

    // The canvas of position i, valid until the position is replaced or
    // dropped. While a worker is still on it, whileWaiting runs every few
    // milliseconds so the window stays responsive. Called from one thread only.
    const CanvasPicture &take(size_t i, const std::function<void()> &whileWaiting);
    // Replaces a position's canvas, after its file changed and was drawn afresh.
    void put(size_t i, std::shared_ptr<const CanvasPicture> picture);
    // The position is out of play: its canvas is no longer needed.
    void drop(size_t i);
    // Lets the workers stop after the file each one is on.
    void cancel();

    std::shared_ptr<const CanvasPicture> decodeNow(size_t i) const;

private:
    void work();

    const PictureDecoder &m_decoder;
    const std::vector<QByteArray> m_paths;
    const int m_side;
    const int m_gridStep;
    int m_workers = 0;

    QMutex m_mutex;
    QWaitCondition m_ready;
    QWaitCondition m_room;
    // Workers stay at most this far ahead of the furthest position the run
    // has asked for, so files moved early never fill the cache.
    size_t m_lookahead = 256;
    size_t m_frontier = 0;
    std::vector<std::shared_ptr<const CanvasPicture>> m_pictures;
    // Set, after the picture, once a position's picture is in place: the run
    // then reads it without the lock (a worker never touches it again).
    std::unique_ptr<std::atomic<bool>[]> m_present;
    std::vector<char> m_dropped;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_cancelled{false};
    QThreadPool m_pool;
};
