#include "scan/run/fastwalk.h"

#include "scan/files/filemover.h"
#include "scan/likeness/samplekernel.h"
#include "scan/run/scanengine.h"
#include "scan/run/scanmessages.h"
#include "scan/run/scanrun.h"
#include "scan/run/verdictpool.h"

#include <climits>
#include <new>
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

qint64 coarseNowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

FastWalk::FastWalk(ScanEngine &engine, ScanRun &run)
    : m_engine(engine), m_run(run), m_pool(&run.pool()),
      m_helpInline(engine.m_policy.decodeThreads == 0 || run.pool().workers() == 0),
      m_drawFailed(run.count(), 0)
{
    for (std::vector<float> *buffer : {&m_outer, &m_inner, &m_lower, &m_upper})
        buffer->resize(size_t(m_pool->stride()));
}

FastWalk::~FastWalk() = default;

bool FastWalk::inPlay(int i) const
{
    return m_run.inPlay(size_t(i));
}

bool FastWalk::isInHolding(int i) const
{
    const RunFile &file = m_run.file(size_t(i));
    return !inPlay(i) && !file.holdingName.isEmpty() && !m_engine.m_policy.dryRun;
}

QByteArray FastWalk::currentName(int i) const
{
    const RunFile &file = m_run.file(size_t(i));
    return isInHolding(i) ? file.holdingName : file.listed;
}

FileIdentity FastWalk::identityNow(int i) const
{
    return m_engine.identityAt(isInHolding(i) ? m_run.mover().holdingFd() : m_run.folderFd(),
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

void FastWalk::checkMemory() const
{
    // A worker's failed allocation ends the run as one on this thread does.
    if (m_pool->outOfMemory())
        throw std::bad_alloc();
}

bool FastWalk::waitUntil(const std::function<bool()> &ready)
{
    while (!ready()) {
        checkMemory();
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

void FastWalk::passRow(int j)
{
    m_pool->closeRow(j);
    while (!m_pool->rowSettled(j)) {
        checkMemory();
        m_pool->waitForProgress(2);
        keepWindowAlive(m_shownFirstRow);
    }
    m_pool->skipRow(j);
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
    m_run.canvases().put(i, std::move(picture));
    for (int slot = 0; slot < 2; ++slot)
        if (m_shownCanvas[slot] == i)
            m_shownCanvas[slot] = -1;
}

std::shared_ptr<const CanvasPicture> FastWalk::canvasOf(int i, bool now)
{
    // A box or the end shows the file as it is now, as a draw would; a
    // canvas of an earlier state is replaced below.
    if (auto held = m_run.canvases().use(i))
        if (!now || held->decoded.identity == identityNow(i))
            return held;
    if (!now && !m_helpInline) {
        m_pool->requestDisplay(i, isInHolding(i), currentName(i));
        return nullptr;
    }
    auto picture = produceCanvasPicture(
        m_engine.m_decoder, isInHolding(i) ? m_run.mover().holdingFd() : m_run.folderFd(),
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
                if (auto earlier = m_run.canvases().peek(asked.canvas))
                    showPicture(slot, asked.caption, asked.canvas, std::move(earlier), false);
            }
            return;
        }
    }
    showPicture(slot, caption, canvas, std::move(picture), now);
}

void FastWalk::showPicture(int slot, int caption, int canvas,
                           std::shared_ptr<const CanvasPicture> picture, bool now)
{
    const int at = slot - 1;
    if (caption != m_shownCaption[at] || now)
        m_engine.m_host.setSlotCaption(slot, m_run.file(size_t(caption)).shownName);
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
        const int below = r == m_run.row() ? m_innerRank : int(inner.size());
        for (int at = below - 1; at > m_pool->rankOf(r); --at) {
            const int k = inner[size_t(at)];
            if (m_run.leftRow(size_t(k)) < r)
                continue;
            if (drawn.caption < 0)
                drawn.caption = k;
            const bool failedHere =
                m_drawFailed[size_t(k)] && (m_run.leftRow(size_t(k)) == r || inPlay(k));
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
    showPosition();
    m_engine.m_host.showErrorMessage(
        ScanMessages::loadFailure(m_engine.m_host.shownPath(m_run.file(size_t(i)).path), number));
    ++m_engine.m_errCount;
    // After the box the slot shows its holder's picture again, as after any draw.
    PicSlots &held = m_engine.m_slots;
    held.stretchHolderOntoCanvas(slot);
    m_engine.m_host.showCanvas(slot, held.canvas(slot));
    const QByteArray name = m_run.file(size_t(i)).listed;
    m_engine.tellObservers([&](ScanObserver &o) { o.loadFailed(name, number); });
}

void FastWalk::takeOut(int i, bool drawFailed)
{
    m_run.takeOutOfPlay(size_t(i));
    m_drawFailed[size_t(i)] = drawFailed ? 1 : 0;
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
    // With passes, a file not held now is decoded again; one that no longer
    // decodes agrees with nothing (its failure is reported when the pass finds it).
    if (!m_run.copySamples(j, m_outer.data()) || !m_run.copySamples(k, m_inner.data()))
        return false;
    SampleKernel::fillBounds(m_outer.data(), m_pool->samplesPerFile(), m_pool->stride(),
                             m_pool->settings().tolerance, m_lower.data(), m_upper.data());
    return SampleKernel::agreesEnough(m_lower.data(), m_upper.data(), m_inner.data(),
                                      m_pool->samplesPerFile(), m_pool->stride(), m_pool->needed());
}

Agreement FastWalk::agreementOf(int j, int k)
{
    // The verdict stopped counting once it was settled; the record counts all.
    m_run.copySamples(j, m_outer.data());
    m_run.copySamples(k, m_inner.data());
    SampleKernel::fillBounds(m_outer.data(), m_pool->samplesPerFile(), m_pool->stride(),
                             m_pool->settings().tolerance, m_lower.data(), m_upper.data());
    Agreement agreement;
    agreement.samples = m_pool->samplesPerFile();
    agreement.agreed = SampleKernel::countAgreeing(m_lower.data(), m_upper.data(), m_inner.data(),
                                                   m_pool->samplesPerFile());
    return agreement;
}

FastWalk::Freshness FastWalk::redrawIfChanged(int slot, int i)
{
    const QByteArray &name = m_run.file(size_t(i)).listed;
    const FileIdentity now = m_engine.identityAt(m_run.folderFd(), name);
    if (now == m_run.identityOf(i))
        return Freshness::Unchanged;
    auto fresh =
        produceCanvasPicture(m_engine.m_decoder, m_run.folderFd(), name, PicSlots::kCanvasSide,
                             m_pool->settings().step, m_engine.m_policy.stretch);
    ++m_engine.m_stats.draws;
    if (!fresh->decoded.ok) {
        reportFailure(slot, i, fresh->decoded.failure);
        takeOut(i, true);
        return Freshness::Failed;
    }
    m_run.learnRedrawn(i, *fresh);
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
            lengthJ = m_run.identityOf(j).size;
            lengthK = m_run.identityOf(k).size;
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
    m_engine.carryOutMove(x, kept, agreementOf(j, k), m_run.identityOf(int(x)),
                          m_run.identityOf(int(kept)));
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
    const bool judgeHere = m_run.isChanged(j) || m_run.isChanged(k);
    if (judgeHere ? judgeNow(j, k, false) : judgedSame)
        moveIfUnchanged(j, k);
    return pollStop();
}

bool FastWalk::walkRow(int j)
{
    if (!waitUntil([&] { return m_pool->outerReady(j); }))
        return true;
    takeFailuresFound();
    m_slot1Caption = j;
    const int group = m_pool->groupOf(j);
    const std::vector<int> &inner = m_pool->members(group);
    m_innerRank = m_pool->rankOf(j) + 1;
    {
        const auto pending = m_pendingFailures.find(group);
        if (pending != m_pendingFailures.end() && pending->second.count(j)) {
            passRow(j);
            reportFailure(1, j, m_pool->failure(j));
            takeOut(j, true);
            return false;
        }
    }
    m_slot1Canvas = j;
    m_liveRows.push_back(j);
    m_engine.m_stats.pairsJudged += m_run.inPlayFrom(group, m_innerRank);

    bool direct = m_run.isChanged(j);
    if (direct)
        passRow(j);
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
        const std::set<int> &changedFiles = m_run.changedFiles();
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
                for (auto changed = changedFiles.lower_bound(k); changed != changedFiles.end();
                     ++changed)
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
                m_engine.m_stats.pairsJudged -= m_run.inPlayFrom(group, m_innerRank);
                return true;
            }
            if (!direct && m_run.isChanged(j)) {
                // The outer file was drawn afresh: the rest of its row is
                // judged here, against its new samples.
                direct = true;
                passRow(j);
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
    const qint64 allPairs = qint64(count) * qint64(count > 0 ? count - 1 : 0) / 2;
    qint64 pairsPassed = 0;
    for (int j = 0; j < count; ++j) {
        m_run.enterRow(j);
        m_pool->walkReached(j);
        if (inPlay(j)) {
            if (walkRow(j))
                return true;
        } else {
            passRow(j);
        }
        pairsPassed += qint64(count - 1 - j);
        m_engine.tellObservers([&](ScanObserver &o) { o.progress(pairsPassed, allPairs); });
        if (pollStop())
            return true;
        keepWindowAlive();
    }
    return false;
}
