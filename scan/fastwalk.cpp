#include "fastwalk.h"

#include "filemover.h"
#include "runfile.h"
#include "samplekernel.h"
#include "scanengine.h"
#include "scanmessages.h"
#include "verdictpool.h"

#include <QFile>

#include <climits>
#include <time.h>
#include <unistd.h>

namespace {

// A file that keeps changing while it is judged is left where it is.
constexpr int kMaxRedraws = 3;
// The window is handed its events at least this often, and shown the walk's
// position at most once a frame.
constexpr qint64 kYieldNs = 4000000;
constexpr qint64 kFrameNs = 16000000;
constexpr qint64 kFirstShowNs = 20000000;
// Canvases held for display: the two slots' and a few recent ones.
constexpr size_t kCachedCanvases = 16;

qint64 coarseNowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// In-play counts over a run's groups laid end to end, for the pairs judged.
class PlayCounts
{
public:
    explicit PlayCounts(size_t size) : m_tree(size + 1, 0)
    {
        for (size_t i = 1; i <= size; ++i) {
            m_tree[i] += 1;
            const size_t parent = i + (i & (~i + 1));
            if (parent <= size)
                m_tree[parent] += m_tree[i];
        }
    }
    void remove(size_t at)
    {
        for (size_t i = at + 1; i < m_tree.size(); i += i & (~i + 1))
            --m_tree[i];
    }
    // In play among [0, end).
    qint64 before(size_t end) const
    {
        qint64 sum = 0;
        for (size_t i = end; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }

private:
    std::vector<qint64> m_tree;
};

} // namespace

struct FastWalkCounts
{
    std::vector<size_t> groupOffset;
    std::unique_ptr<PlayCounts> inPlay;
};

FastWalk::FastWalk(ScanEngine &engine, std::vector<RunFile> &files, FileMover &mover,
                   std::shared_ptr<VerdictPool> pool, const QByteArray &holdingFolder)
    : m_engine(engine), m_files(files), m_mover(mover), m_pool(std::move(pool)),
      m_holdingFolder(holdingFolder), m_helpInline(engine.m_policy.decodeThreads == 0),
      m_leftRow(files.size(), kInPlay), m_drawFailed(files.size(), 0)
{
    for (std::vector<float> *buffer : {&m_outer, &m_inner, &m_lower, &m_upper})
        buffer->resize(size_t(m_pool->stride()));
}

FastWalk::~FastWalk() = default;

void FastWalk::copySamples(int i, float *out) const
{
    const auto fresh = m_freshSamples.find(i);
    if (fresh != m_freshSamples.end())
        std::copy(fresh->second.begin(), fresh->second.end(), out);
    else
        m_pool->copySamples(i, out);
}

FileIdentity FastWalk::identityOf(int i) const
{
    const auto fresh = m_freshIdentity.find(i);
    return fresh != m_freshIdentity.end() ? fresh->second : m_pool->identity(i);
}

bool FastWalk::isInHolding(int i) const
{
    const RunFile &file = m_files[size_t(i)];
    return !inPlay(i) && !file.holdingName.isEmpty() && !m_engine.m_policy.dryRun;
}

QByteArray FastWalk::currentName(int i) const
{
    const RunFile &file = m_files[size_t(i)];
    return isInHolding(i) ? file.holdingName : file.listed;
}

FileIdentity FastWalk::identityNow(int i) const
{
    return m_engine.identityAt(isInHolding(i) ? m_mover.holdingFd() : m_engine.m_folderFd,
                               currentName(i));
}

bool FastWalk::pollStop()
{
    if (!m_stopped && m_engine.m_host.stopRequested())
        m_stopped = true;
    return m_stopped;
}

void FastWalk::keepWindowAlive(bool showFrame)
{
    const qint64 now = coarseNowNs();
    if (showFrame && now - m_lastFrameNs >= kFrameNs) {
        m_lastFrameNs = now;
        std::vector<std::pair<int, std::shared_ptr<const CanvasPicture>>> displayed;
        m_pool->takeDisplayed(displayed);
        for (auto &picture : displayed)
            remember(picture.first, std::move(picture.second));
        const Drawn drawn = lastDrawnInSlot2();
        showSlot(1, m_slot1Caption, m_slot1Canvas, false);
        showSlot(2, drawn.caption, drawn.canvas, false);
    }
    // The run's first yield waits a little for its first pair, so that the
    // window's first look at the run shows it, as the plain walk's first draw does.
    if (!m_shownFirstRow && now - m_startNs < kFirstShowNs)
        return;
    if (now - m_lastYieldNs >= kYieldNs) {
        m_lastYieldNs = now;
        m_engine.m_host.yieldToEvents();
    }
}

bool FastWalk::waitUntil(const std::function<bool()> &ready)
{
    while (!ready()) {
        if (m_helpInline)
            m_pool->helpOnce();
        else
            m_pool->waitForProgress(2);
        // Until its first pair is shown, a wait has no position to show.
        keepWindowAlive(m_shownFirstRow);
        if (pollStop())
            return false;
    }
    return true;
}

void FastWalk::takeFailuresFound()
{
    m_failedScratch.clear();
    m_pool->takeFailures(m_failedScratch);
    for (const int i : m_failedScratch)
        m_pendingFailures[m_pool->groupOf(i)].insert(i);
}

void FastWalk::remember(int i, std::shared_ptr<const CanvasPicture> picture)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        if (it->first == i) {
            m_cache.erase(it);
            break;
        }
    m_cache.emplace_front(i, std::move(picture));
    if (m_cache.size() > kCachedCanvases)
        m_cache.pop_back();
    for (int slot = 0; slot < 2; ++slot)
        if (m_shownCanvas[slot] == i)
            m_shownCanvas[slot] = -1;
}

std::shared_ptr<const CanvasPicture> FastWalk::canvasOf(int i, bool now)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        if (it->first == i) {
            // A box or the end shows the file as it is now, as a draw would.
            if (now && it->second->decoded.identity != identityNow(i))
                break;
            m_cache.splice(m_cache.begin(), m_cache, it);
            return it->second;
        }
    if (!now && !m_helpInline) {
        m_pool->requestDisplay(i, isInHolding(i), currentName(i));
        return nullptr;
    }
    auto picture = produceCanvasPicture(
        m_engine.m_decoder, isInHolding(i) ? m_mover.holdingFd() : m_engine.m_folderFd,
        currentName(i), PicSlots::kCanvasSide, 0, m_engine.m_policy.stretch);
    remember(i, picture);
    return picture;
}

void FastWalk::showSlot(int slot, int caption, int canvas, bool now)
{
    if (caption < 0)
        return;
    const int at = slot - 1;
    if (!now && caption == m_shownCaption[at] && canvas == m_shownCanvas[at])
        return;
    std::shared_ptr<const CanvasPicture> picture;
    if (canvas >= 0) {
        picture = canvasOf(canvas, now);
        if (!picture) {
            // The walk passes thousands of inner files a frame: by the time a
            // canvas asked for comes in, the slot has moved on. The slot shows
            // the file it held then, a frame late, rather than standing still.
            const Drawn asked = m_askedFor[at];
            m_askedFor[at] = {caption, canvas};
            if (asked.canvas >= 0 && asked.canvas != canvas && asked.canvas != m_shownCanvas[at]) {
                if (auto earlier = cachedCanvas(asked.canvas))
                    showPicture(slot, asked.caption, asked.canvas, std::move(earlier), false);
            }
            return;
        }
    }
    showPicture(slot, caption, canvas, std::move(picture), now);
}

std::shared_ptr<const CanvasPicture> FastWalk::cachedCanvas(int i) const
{
    for (const auto &held : m_cache)
        if (held.first == i)
            return held.second;
    return nullptr;
}

void FastWalk::showPicture(int slot, int caption, int canvas,
                           std::shared_ptr<const CanvasPicture> picture, bool now)
{
    const int at = slot - 1;
    if (caption != m_shownCaption[at] || now)
        m_engine.m_host.setSlotCaption(slot, m_files[size_t(caption)].shownName);
    m_shownCaption[at] = caption;
    // With nothing drawn into the slot yet in this run, the canvas stays as it is.
    if (canvas < 0)
        return;
    PicSlots &held = m_engine.m_slots;
    if (picture->decoded.ok)
        held.setHolderPicture(slot, picture);
    held.stretchHolderOntoCanvas(slot);
    m_engine.m_host.showCanvas(slot, held.canvas(slot));
    m_shownCanvas[at] = canvas;
}

void FastWalk::showPosition()
{
    const Drawn drawn = lastDrawnInSlot2();
    showSlot(1, m_slot1Caption, m_slot1Canvas, true);
    showSlot(2, drawn.caption, drawn.canvas, true);
}

// The plain walk draws every inner file still in play of every outer row; so
// the last file drawn into slot 2 before the walk's position, and the last
// drawn without failure, follow from which row each file left play in.
FastWalk::Drawn FastWalk::lastDrawnInSlot2() const
{
    Drawn drawn;
    for (auto row = m_liveRows.rbegin(); row != m_liveRows.rend(); ++row) {
        const int r = *row;
        const std::vector<int> &inner = m_pool->members(m_pool->groupOf(r));
        const int below = r == m_row ? m_innerRank : int(inner.size());
        for (int at = below - 1; at > m_pool->rankOf(r); --at) {
            const int k = inner[size_t(at)];
            if (m_leftRow[size_t(k)] < r)
                continue;
            if (drawn.caption < 0)
                drawn.caption = k;
            const bool failedHere =
                m_drawFailed[size_t(k)] && (m_leftRow[size_t(k)] == r || inPlay(k));
            if (!failedHere) {
                drawn.canvas = k;
                return drawn;
            }
        }
    }
    return drawn;
}

void FastWalk::reportFailure(int slot, int i, int number)
{
    // Shown as the plain walk shows it: the caption names the file, the
    // canvas keeps the slot's earlier picture.
    m_drawFailed[size_t(i)] = 1;
    if (slot == 1)
        m_slot1Caption = i;
    else
        m_innerRank = m_pool->rankOf(i) + 1;
    m_engine.m_lastFailure = number;
    showPosition();
    m_engine.m_host.showErrorMessage(
        ScanMessages::loadFailure(QFile::decodeName(m_files[size_t(i)].path), number));
    ++m_engine.m_errCount;
    // After the box the slot shows its holder's picture again, as after any draw.
    PicSlots &held = m_engine.m_slots;
    held.stretchHolderOntoCanvas(slot);
    m_engine.m_host.showCanvas(slot, held.canvas(slot));
    const QByteArray name = m_files[size_t(i)].name;
    m_engine.tellObservers([&](ScanObserver &o) { o.loadFailed(name, number); });
}

void FastWalk::takeOut(int i, bool drawFailed)
{
    m_leftRow[size_t(i)] = m_row;
    m_drawFailed[size_t(i)] = drawFailed ? 1 : 0;
    m_files[size_t(i)].name.clear();
    m_pool->markOut(i, i > m_row);
    m_counts->inPlay->remove(m_counts->groupOffset[size_t(m_pool->groupOf(i))] +
                             size_t(m_pool->rankOf(i)));
    if (drawFailed) {
        const auto pending = m_pendingFailures.find(m_pool->groupOf(i));
        if (pending != m_pendingFailures.end())
            pending->second.erase(i);
    }
}

bool FastWalk::judgeNow(int j, int k, bool again)
{
    // A pair's first verdict is counted with its row.
    if (again)
        ++m_engine.m_stats.pairsJudged;
    copySamples(j, m_outer.data());
    copySamples(k, m_inner.data());
    SampleKernel::fillBounds(m_outer.data(), m_pool->samplesPerFile(), m_pool->stride(),
                             m_pool->settings().tolerance, m_lower.data(), m_upper.data());
    return SampleKernel::agreesEnough(m_lower.data(), m_upper.data(), m_inner.data(),
                                      m_pool->samplesPerFile(), m_pool->stride(), m_pool->needed());
}

FastWalk::Freshness FastWalk::redrawIfChanged(int slot, int i)
{
    const FileIdentity now = m_engine.identityAt(m_engine.m_folderFd, m_files[size_t(i)].listed);
    if (now == identityOf(i))
        return Freshness::Unchanged;
    auto fresh = produceCanvasPicture(m_engine.m_decoder, m_engine.m_folderFd,
                                      m_files[size_t(i)].listed, PicSlots::kCanvasSide,
                                      m_pool->settings().step, m_engine.m_policy.stretch);
    ++m_engine.m_stats.draws;
    if (!fresh->decoded.ok) {
        reportFailure(slot, i, fresh->decoded.failure);
        takeOut(i, true);
        return Freshness::Failed;
    }
    std::vector<float> values(size_t(m_pool->stride()), 0.0f);
    const std::vector<float> &grid = fresh->grid->values;
    std::copy(grid.begin(), grid.begin() + qMin<qsizetype>(grid.size(), m_pool->samplesPerFile()),
              values.begin());
    m_freshSamples[i] = std::move(values);
    m_freshIdentity[i] = fresh->decoded.identity;
    m_changed.insert(i);
    remember(i, std::move(fresh));
    keepWindowAlive();
    return Freshness::Redrawn;
}

// No move rests on a stale picture: a file that changed since it was decoded
// is decoded afresh and the pair judged again. Gives the lengths of that moment.
bool FastWalk::confirmUnchanged(int j, int k, qint64 &lengthJ, qint64 &lengthK)
{
    for (int round = 0; round < kMaxRedraws; ++round) {
        const Freshness outer = inPlay(j) ? redrawIfChanged(1, j) : Freshness::Unchanged;
        if (outer == Freshness::Failed)
            return false;
        const Freshness inner = redrawIfChanged(2, k);
        if (inner == Freshness::Failed)
            return false;
        if (outer == Freshness::Unchanged && inner == Freshness::Unchanged) {
            lengthJ = identityOf(j).size;
            lengthK = identityOf(k).size;
            return true;
        }
        if (!judgeNow(j, k, true))
            return false;
    }
    return false;
}

void FastWalk::moveIfUnchanged(int j, int k)
{
    qint64 lengthJ = 0;
    qint64 lengthK = 0;
    if (!confirmUnchanged(j, k, lengthJ, lengthK))
        return;
    const size_t x = inPlay(j) && lengthJ < lengthK ? size_t(j) : size_t(k);
    const size_t kept = x == size_t(j) ? size_t(k) : size_t(j);
    // Both were found unchanged just now: their identities are those of the disk.
    m_engine.carryOutMove(m_files, x, kept, identityOf(int(x)), identityOf(int(kept)), m_mover);
    takeOut(int(x), false);
}

bool FastWalk::handleInner(int j, int k, bool judgedSame)
{
    const auto pending = m_pendingFailures.find(m_pool->groupOf(k));
    if (pending != m_pendingFailures.end() && pending->second.count(k)) {
        --m_engine.m_stats.pairsJudged; // drawn, but never judged
        reportFailure(2, k, m_pool->failure(k));
        takeOut(k, true);
        return pollStop();
    }
    const bool judgeHere = m_changed.count(j) || m_changed.count(k);
    if (judgeHere ? judgeNow(j, k, false) : judgedSame)
        moveIfUnchanged(j, k);
    return pollStop();
}

bool FastWalk::walkRow(int j)
{
    if (!waitUntil([&] { return m_pool->isDecoded(j); }))
        return true;
    takeFailuresFound();
    m_slot1Caption = j;
    const int group = m_pool->groupOf(j);
    const std::vector<int> &inner = m_pool->members(group);
    m_innerRank = m_pool->rankOf(j) + 1;
    {
        const auto pending = m_pendingFailures.find(group);
        if (pending != m_pendingFailures.end() && pending->second.count(j)) {
            m_pool->skipRow(j);
            reportFailure(1, j, m_pool->failure(j));
            takeOut(j, true);
            return false;
        }
    }
    m_slot1Canvas = j;
    m_liveRows.push_back(j);
    const size_t offset = m_counts->groupOffset[size_t(group)];
    m_engine.m_stats.pairsJudged += m_counts->inPlay->before(offset + inner.size()) -
                                    m_counts->inPlay->before(offset + size_t(m_innerRank));

    bool direct = m_changed.count(j) > 0;
    if (direct)
        m_pool->skipRow(j);
    std::vector<int> same;
    const int units = m_pool->unitsOf(j);
    for (int unit = 0; unit < units; ++unit) {
        const int begin = m_pool->unitBegin(j, unit);
        const int end = m_pool->unitEnd(j, unit);
        same.clear();
        const bool ready =
            direct ? waitUntil([&] { return m_pool->isDecoded(inner[size_t(end - 1)]); })
                   : waitUntil([&] { return m_pool->takeUnit(j, unit, same); });
        if (!ready)
            return true;
        takeFailuresFound();
        if (!m_shownFirstRow) {
            // The first pair shows as soon as the walk reaches it, as a draw
            // would; a stop asked for then is seen after that pair.
            // The window hands out its events at most every few milliseconds:
            // a yield while waiting just before could make this one do nothing.
            m_shownFirstRow = true;
            while (m_lastYieldNs > 0 && coarseNowNs() - m_lastYieldNs < 2 * kYieldNs)
                usleep(500);
            showPosition();
            m_lastFrameNs = m_lastYieldNs = coarseNowNs();
            m_engine.m_host.yieldToEvents();
        }
        std::set<int> &pending = m_pendingFailures[group];
        const int last = inner[size_t(end - 1)];
        size_t nextSame = 0;
        for (int at = begin; at < end;) {
            int k = inner[size_t(at)];
            bool judgedSame = false;
            if (!direct) {
                // The next inner file with something to do: judged the same,
                // failed, or changed since its verdicts were worked out.
                int next = INT_MAX;
                while (nextSame < same.size() && same[nextSame] < k)
                    ++nextSame;
                if (nextSame < same.size())
                    next = same[nextSame];
                const auto failed = pending.lower_bound(k);
                if (failed != pending.end())
                    next = qMin(next, *failed);
                for (auto changed = m_changed.lower_bound(k); changed != m_changed.end(); ++changed)
                    if (m_pool->groupOf(*changed) == group) {
                        next = qMin(next, *changed);
                        break;
                    }
                if (next > last)
                    break;
                k = next;
                judgedSame = nextSame < same.size() && same[nextSame] == k;
            }
            at = m_pool->rankOf(k) + 1;
            if (!inPlay(k))
                continue;
            m_innerRank = at;
            if (handleInner(j, k, judgedSame)) {
                // The pairs after a stop are never judged.
                m_engine.m_stats.pairsJudged -=
                    m_counts->inPlay->before(offset + inner.size()) -
                    m_counts->inPlay->before(offset + size_t(m_innerRank));
                return true;
            }
            if (!direct && m_changed.count(j)) {
                // The outer file was drawn afresh: the rest of its row is
                // judged here, against its new samples.
                direct = true;
                m_pool->skipRow(j);
            }
        }
        m_innerRank = end;
        keepWindowAlive();
    }
    return false;
}

bool FastWalk::run()
{
    const int count = m_pool->count();
    m_startNs = coarseNowNs();
    m_counts = std::make_unique<FastWalkCounts>();
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        if (m_pool->rankOf(i) == 0) {
            const size_t group = size_t(m_pool->groupOf(i));
            if (m_counts->groupOffset.size() <= group)
                m_counts->groupOffset.resize(group + 1, 0);
            m_counts->groupOffset[group] = total;
            total += m_pool->members(int(group)).size();
        }
    m_counts->inPlay = std::make_unique<PlayCounts>(total);

    const qint64 allPairs = qint64(count) * qint64(count > 0 ? count - 1 : 0) / 2;
    qint64 pairsPassed = 0;
    for (int j = 0; j < count; ++j) {
        m_row = j;
        if (inPlay(j)) {
            if (walkRow(j))
                return true;
        } else {
            m_pool->skipRow(j);
        }
        pairsPassed += qint64(count - 1 - j);
        m_engine.tellObservers([&](ScanObserver &o) { o.progress(pairsPassed, allPairs); });
        if (pollStop())
            return true;
        keepWindowAlive();
    }
    return false;
}
