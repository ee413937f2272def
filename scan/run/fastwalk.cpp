// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/fastwalk.h"

#include "scan/likeness/samplekernel.h"
#include "scan/run/coarseclock.h"
#include "scan/run/scanhost.h"
#include "scan/run/scanrun.h"
#include "scan/run/verdictpool.h"

#include <climits>
#include <new>
#include <unistd.h>

namespace tovix {

namespace {

// The window is handed its events at least this often.
constexpr qint64 kYieldNs = 4000000;

} // namespace

FastWalk::FastWalk(RunSteps &steps)
    : m_steps(steps), m_run(steps.run()), m_pool(&m_run.pool()),
      m_helpInline(steps.policy().decodeThreads == 0 || m_pool->workers() == 0), m_caches(*m_pool),
      m_display(steps, *m_pool, m_caches, m_helpInline)
{
    for (std::vector<float> *buffer : {&m_outer, &m_inner, &m_lower, &m_upper})
        buffer->resize(size_t(m_pool->stride()));
}

FastWalk::~FastWalk() = default;

bool FastWalk::inPlay(int i) const
{
    return m_run.inPlay(size_t(i));
}

bool FastWalk::pollStop()
{
    if (!m_stopped && m_steps.host().stopRequested())
        m_stopped = true;
    return m_stopped;
}

void FastWalk::keepWindowAlive()
{
    const qint64 now = coarseNowNs();
    m_display.frameIfDue(now);
    // The run's first yield waits a little for its first pair, so that the
    // window's first look at the run shows it, as the plain walk's first draw does.
    if (!m_shownFirstRow && now - m_startNs < WalkDisplay::kFirstShowNs)
        return;
    if (now - m_lastYieldNs >= kYieldNs) {
        m_lastYieldNs = now;
        m_steps.host().yieldToEvents();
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
        keepWindowAlive();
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
        keepWindowAlive();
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

void FastWalk::reportFailure(int slot, int i, int number)
{
    // The caption and position the plain walk would show at this box.
    if (slot == 1)
        m_display.outerFailed(i);
    else
        m_display.innerFailed(i);
    m_steps.reportFailure(*this, slot, size_t(i), number);
}

void FastWalk::showPosition()
{
    m_display.showPosition();
}

void FastWalk::beforeBox()
{
    m_display.showPosition();
}

void FastWalk::takeOut(size_t i)
{
    leavePlay(int(i), false);
}

void FastWalk::leavePlay(int i, bool drawFailed)
{
    m_run.takeOutOfPlay(size_t(i));
    m_display.leftPlay(i, drawFailed);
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
        ++m_rowPairs.judgedAgain;
    // With passes, a file not held now is decoded again; one that no longer
    // decodes agrees with nothing (its failure is reported when the pass finds it).
    if (!m_caches.copySamples(j, m_outer.data()) || !m_caches.copySamples(k, m_inner.data()))
        return false;
    SampleKernel::fillBounds(m_outer.data(), m_pool->samplesPerFile(), m_pool->stride(),
                             m_pool->settings().tolerance, m_lower.data(), m_upper.data());
    return SampleKernel::agreesEnough(m_lower.data(), m_upper.data(), m_inner.data(),
                                      m_pool->samplesPerFile(), m_pool->stride(), m_pool->needed());
}

bool FastWalk::judgeAgain(size_t j, size_t k)
{
    return judgeNow(int(j), int(k), true);
}

FileIdentity FastWalk::confirmedIdentity(int, size_t i) const
{
    return m_caches.identityOf(int(i));
}

quint64 FastWalk::confirmedBytesHash(int, size_t i) const
{
    return m_caches.bytesHashOf(int(i));
}

Agreement FastWalk::agreementOf(size_t j, size_t k)
{
    // The verdict stopped counting once it was settled; the record counts all.
    m_caches.copySamples(int(j), m_outer.data());
    m_caches.copySamples(int(k), m_inner.data());
    SampleKernel::fillBounds(m_outer.data(), m_pool->samplesPerFile(), m_pool->stride(),
                             m_pool->settings().tolerance, m_lower.data(), m_upper.data());
    Agreement agreement;
    agreement.samples = m_pool->samplesPerFile();
    agreement.agreed = SampleKernel::countAgreeing(m_lower.data(), m_upper.data(), m_inner.data(),
                                                   m_pool->samplesPerFile());
    return agreement;
}

PairSignals FastWalk::pairSignalsOf(size_t j, size_t k)
{
    PairSignals pair;
    pair.colourDifference =
        ColourSignature::difference(m_caches.colourOf(int(j)), m_caches.colourOf(int(k)));
    if (!m_caches.copySamples(int(j), m_outer.data()) ||
        !m_caches.copySamples(int(k), m_inner.data()))
        return pair;
    SampleKernel::fillBounds(m_outer.data(), m_pool->samplesPerFile(), m_pool->stride(),
                             PairSignals::kStrictTolerance, m_lower.data(), m_upper.data());
    pair.strictAgreedPoints = SampleKernel::countAgreeing(m_lower.data(), m_upper.data(),
                                                          m_inner.data(), m_pool->samplesPerFile());
    return pair;
}

Freshness FastWalk::redrawIfChanged(int slot, size_t at)
{
    const int i = int(at);
    const QByteArray &name = m_run.file(at).listed;
    const FileIdentity now = m_steps.identityAt(m_run.folderFd(), name);
    if (now == m_caches.identityOf(i))
        return Freshness::Unchanged;
    auto fresh = m_steps.decodeAt(m_run.folderFd(), name, m_pool->settings().step);
    ++m_steps.stats().draws;
    if (!fresh->decoded.ok) {
        reportFailure(slot, i, fresh->decoded.failure);
        leavePlay(i, true);
        return Freshness::Failed;
    }
    m_caches.learnRedrawn(i, *fresh);
    m_display.remember(i, std::move(fresh));
    keepWindowAlive();
    return Freshness::Redrawn;
}

bool FastWalk::handleInner(int j, int k, bool judgedSame)
{
    const auto pending = m_pendingFailures.find(m_pool->groupOf(k));
    if (pending != m_pendingFailures.end() && pending->second.count(k)) {
        ++m_rowPairs.failed; // drawn, but never judged
        reportFailure(2, k, m_pool->failure(k));
        leavePlay(k, true);
        return pollStop();
    }
    const bool judgeHere = m_caches.isChanged(j) || m_caches.isChanged(k);
    if (judgeHere ? judgeNow(j, k, false) : judgedSame)
        m_steps.moveIfUnchanged(*this, size_t(j), size_t(k));
    return pollStop();
}

// Row j's outer file is drawn into slot 1: false when its decode failed.
bool FastWalk::drawOuter(int j)
{
    const int group = m_pool->groupOf(j);
    const auto pending = m_pendingFailures.find(group);
    if (pending != m_pendingFailures.end() && pending->second.count(j)) {
        passRow(j);
        reportFailure(1, j, m_pool->failure(j));
        leavePlay(j, true);
        return false;
    }
    m_display.outerDrawn(j);
    m_rowPairs.ahead = m_run.inPlayFrom(group, m_display.innerRank());
    return true;
}

void FastWalk::showFirstPairOnce()
{
    if (m_shownFirstRow)
        return;
    // The first pair shows as soon as the walk reaches it, as a draw
    // would; a stop asked for then is seen after that pair.
    // The window hands out its events at most every few milliseconds:
    // a yield while waiting just before could make this one do nothing.
    m_shownFirstRow = true;
    while (m_steps.host().showsPictures() && m_lastYieldNs > 0 &&
           coarseNowNs() - m_lastYieldNs < 2 * kYieldNs)
        usleep(500);
    m_display.firstPairShown();
    m_display.showPosition();
    m_lastYieldNs = coarseNowNs();
    m_steps.host().yieldToEvents();
}

// The next inner file of the group from k on with something to do: judged
// the same, failed, or changed since its verdicts were worked out. INT_MAX
// when there is none.
int FastWalk::nextWithWork(int group, int k, const std::set<int> &pending, size_t &nextSame) const
{
    int next = INT_MAX;
    while (nextSame < m_same.size() && m_same[nextSame] < k)
        ++nextSame;
    if (nextSame < m_same.size())
        next = m_same[nextSame];
    const auto failed = pending.lower_bound(k);
    if (failed != pending.end())
        next = qMin(next, *failed);
    const std::set<int> &changedFiles = m_caches.changedFiles();
    for (auto changed = changedFiles.lower_bound(k); changed != changedFiles.end(); ++changed)
        if (m_pool->groupOf(*changed) == group) {
            next = qMin(next, *changed);
            break;
        }
    return next;
}

bool FastWalk::walkUnit(int j, int unit, bool &direct)
{
    const int group = m_pool->groupOf(j);
    const std::vector<int> &inner = m_pool->members(group);
    const int begin = m_pool->unitBegin(j, unit);
    const int end = m_pool->unitEnd(j, unit);
    m_same.clear();
    const bool ready = direct ? waitUntil([&] { return m_pool->isDecoded(inner[size_t(end - 1)]); })
                              : waitUntil([&] { return m_pool->takeUnit(j, unit, m_same); });
    if (!ready)
        return true;
    takeFailuresFound();
    showFirstPairOnce();
    const std::set<int> &pending = m_pendingFailures[group];
    const int last = inner[size_t(end - 1)];
    size_t nextSame = 0;
    for (int at = begin; at < end;) {
        int k = inner[size_t(at)];
        bool judgedSame = false;
        if (!direct) {
            k = nextWithWork(group, k, pending, nextSame);
            if (k > last)
                break;
            judgedSame = nextSame < m_same.size() && m_same[nextSame] == k;
        }
        at = m_pool->rankOf(k) + 1;
        if (!inPlay(k))
            continue;
        m_display.reach(at);
        if (handleInner(j, k, judgedSame)) {
            // The pairs after a stop are never judged.
            m_rowPairs.leftByStop = m_run.inPlayFrom(group, m_display.innerRank());
            return true;
        }
        if (!direct && m_caches.isChanged(j)) {
            // The outer file was drawn afresh: the rest of its row is
            // judged here, against its new samples.
            direct = true;
            passRow(j);
        }
    }
    m_display.reach(end);
    keepWindowAlive();
    return false;
}

bool FastWalk::walkRow(int j)
{
    if (!waitUntil([&] { return m_pool->outerReady(j); }))
        return true;
    takeFailuresFound();
    if (!drawOuter(j))
        return false;
    const bool stopped = walkDrawnRow(j);
    countRow();
    return stopped;
}

void FastWalk::countRow()
{
    const RowPairs &row = m_rowPairs;
    m_steps.stats().pairsJudged += row.ahead - row.failed - row.leftByStop + row.judgedAgain;
    m_rowPairs = {};
}

bool FastWalk::walkDrawnRow(int j)
{
    bool direct = m_caches.isChanged(j);
    if (direct)
        passRow(j);
    const int units = m_pool->unitsOf(j);
    for (int unit = 0; unit < units; ++unit)
        if (walkUnit(j, unit, direct))
            return true;
    return false;
}

bool FastWalk::run()
{
    const int count = m_pool->count();
    m_startNs = coarseNowNs();
    for (int j = 0; j < count; ++j) {
        m_run.enterRow(j);
        m_pool->walkReached(j);
        if (inPlay(j)) {
            if (walkRow(j))
                return true;
        } else {
            passRow(j);
        }
        m_steps.rowPassed(size_t(j), size_t(count));
        if (pollStop())
            return true;
        keepWindowAlive();
    }
    return false;
}

} // namespace tovix
