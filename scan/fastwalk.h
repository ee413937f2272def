#pragma once

#include "canvaspicture.h"
#include "fileidentity.h"

#include <QByteArray>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class FileMover;
class ScanEngine;
class VerdictPool;
struct RunFile;
struct FastWalkCounts;

// The run's walk over the pairs in the scan's order, with the verdicts worked
// out ahead by a VerdictPool. It does only what changes something: a pair
// judged the same (its move), a file that failed (its box and count), the
// stop polls, and the display when a frame is due or a box shows. At every box
// and at the end, the slots, captions and canvases are those the plain walk
// would show: the last files drawn into each slot.
class FastWalk
{
public:
    FastWalk(ScanEngine &engine, std::vector<RunFile> &files, FileMover &mover,
             std::shared_ptr<VerdictPool> pool, const QByteArray &holdingFolder);
    ~FastWalk();

    // True when a stop ended it.
    bool run();
    // Brings the slots, captions and canvases up to the walk's position.
    void showPosition();

private:
    enum class Freshness { Unchanged, Redrawn, Failed };
    static constexpr int kInPlay = 0x7fffffff;

    bool walkRow(int j);
    bool handleInner(int j, int k, bool judgedSame);
    bool judgeNow(int j, int k, bool again);
    void moveIfUnchanged(int j, int k);
    bool confirmUnchanged(int j, int k, qint64 &lengthJ, qint64 &lengthK);
    Freshness redrawIfChanged(int slot, int i);
    void reportFailure(int slot, int i, int number);
    void takeOut(int i, bool drawFailed);
    bool inPlay(int i) const { return m_leftRow[size_t(i)] == kInPlay; }
    void copySamples(int i, float *out) const;
    FileIdentity identityOf(int i) const;

    bool waitUntil(const std::function<bool()> &ready);
    bool pollStop();
    void keepWindowAlive(bool showFrame = true);
    void takeFailuresFound();

    struct Drawn
    {
        int caption = -1;
        int canvas = -1;
    };
    Drawn lastDrawnInSlot2() const;
    std::shared_ptr<const CanvasPicture> canvasOf(int i, bool now);
    void showSlot(int slot, int caption, int canvas, bool now);
    void showPicture(int slot, int caption, int canvas,
                     std::shared_ptr<const CanvasPicture> picture, bool now);
    std::shared_ptr<const CanvasPicture> cachedCanvas(int i) const;
    // Where a file is now: in the folder, or in Tovix_Temp once it moved.
    bool isInHolding(int i) const;
    QByteArray currentName(int i) const;
    FileIdentity identityNow(int i) const;
    void remember(int i, std::shared_ptr<const CanvasPicture> picture);

    ScanEngine &m_engine;
    std::vector<RunFile> &m_files;
    FileMover &m_mover;
    std::shared_ptr<VerdictPool> m_pool;
    const QByteArray m_holdingFolder;
    const bool m_helpInline;

    // The row each file left play in, kInPlay while it is in play.
    std::vector<int> m_leftRow;
    std::vector<char> m_drawFailed;
    std::vector<int> m_liveRows; // rows whose outer file was drawn, in order
    // Failed decodes not yet reached, by group.
    std::map<int, std::set<int>> m_pendingFailures;
    std::vector<int> m_failedScratch;
    // Files drawn afresh after a change: their samples and identity now.
    std::set<int> m_changed;
    std::unordered_map<int, std::vector<float>> m_freshSamples;
    std::unordered_map<int, FileIdentity> m_freshIdentity;
    std::vector<float> m_outer;
    std::vector<float> m_inner;
    std::vector<float> m_lower;
    std::vector<float> m_upper;

    // Where the walk is: the outer row and the rank of the next inner file.
    int m_row = -1;
    int m_innerRank = 0;
    int m_slot1Caption = -1; // the last outer file drawn
    int m_slot1Canvas = -1;  // the last outer file drawn without failure
    std::unique_ptr<FastWalkCounts> m_counts;

    // Canvases for display, the most recent few.
    std::list<std::pair<int, std::shared_ptr<const CanvasPicture>>> m_cache;
    qint64 m_startNs = 0;
    qint64 m_lastYieldNs = 0;
    qint64 m_lastFrameNs = 0;
    int m_shownCaption[2] = {-1, -1};
    int m_shownCanvas[2] = {-1, -1};
    Drawn m_askedFor[2]; // the canvas each slot last waited for
    bool m_stopped = false;
    bool m_shownFirstRow = false;
};
