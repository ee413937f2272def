// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/walkdisplay.h"

#include "scan/files/filemover.h"
#include "scan/run/coarseclock.h"
#include "scan/run/picslots.h"
#include "scan/run/runsteps.h"
#include "scan/run/scanhost.h"
#include "scan/run/scanrun.h"
#include "scan/run/verdictpool.h"
#include "scan/run/walkcaches.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tovix {

namespace {

// The walk's position is shown at most once a frame.
constexpr qint64 kFrameNs = 16000000;
// A run still without its first pair after this long shows what its decodes reached.
constexpr qint64 kPreviewAfterNs = 1000000000;
// Failed files passed over looking for the newest decoded one.
constexpr int kFailedPassedOver = 64;
// The walk's own display decodes take at most one part in this of its time.
constexpr qint64 kDecodeHereShare = 8;
// While the workers are behind, one canvas in this many is asked of them.
constexpr int kAskAgainEvery = 8;

} // namespace

WalkDisplay::WalkDisplay(RunSteps &steps, VerdictPool &pool, WalkCaches &caches, bool decodeHere)
    : m_steps(steps), m_run(steps.run()), m_pool(pool), m_caches(caches), m_decodeHere(decodeHere),
      m_drawFailed(m_run.count(), 0), m_startNs(coarseNowNs())
{
}

void WalkDisplay::outerDrawn(int j)
{
    m_slot1Caption = j;
    m_slot1Canvas = j;
    m_liveRows.push_back(j);
    m_innerRank = m_pool.rankOf(j) + 1;
}

void WalkDisplay::outerFailed(int j)
{
    m_slot1Caption = j;
    m_innerRank = m_pool.rankOf(j) + 1;
    m_drawFailed[size_t(j)] = 1;
}

void WalkDisplay::innerFailed(int k)
{
    m_innerRank = m_pool.rankOf(k) + 1;
    m_drawFailed[size_t(k)] = 1;
}

void WalkDisplay::leftPlay(int i, bool drawFailed)
{
    m_drawFailed[size_t(i)] = drawFailed ? 1 : 0;
}

bool WalkDisplay::isInHolding(int i) const
{
    const RunFile &file = m_run.file(size_t(i));
    return !m_run.inPlay(size_t(i)) && !file.holdingName.isEmpty() && !m_steps.policy().dryRun;
}

QByteArray WalkDisplay::currentName(int i) const
{
    const RunFile &file = m_run.file(size_t(i));
    return isInHolding(i) ? file.holdingName : file.listed;
}

FileIdentity WalkDisplay::identityNow(int i) const
{
    return m_steps.identityAt(isInHolding(i) ? m_run.mover().holdingFd() : m_run.folderFd(),
                              currentName(i));
}

void WalkDisplay::remember(int i, std::shared_ptr<const CanvasPicture> picture)
{
    m_caches.canvases().put(i, std::move(picture));
    for (int slot = 0; slot < 2; ++slot)
        if (m_shownCanvas[slot] == i)
            m_shownCanvas[slot] = -1;
}

void WalkDisplay::frameIfDue(qint64 nowNs)
{
    if (nowNs - m_lastFrameNs < kFrameNs)
        return;
    // A run whose first pair comes at once shows that pair first, as the
    // plain walk's first draw does.
    if (!m_firstPairShown && nowNs - m_startNs < kFirstShowNs)
        return;
    m_lastFrameNs = m_frameNowNs = nowNs;
    if (!m_steps.host().showsPictures())
        return;
    DisplayDecodes::Decoded displayed;
    m_pool.displays().take(displayed);
    for (auto &picture : displayed) {
        // What a slot asked for came in within a frame: the workers keep up.
        for (int at = 0; at < 2; ++at)
            if (m_askedFor[at].canvas == picture.first)
                m_workersBehind[at] = false;
        remember(picture.first, std::move(picture.second));
    }
    if (!m_firstPairShown) {
        // The walk waits for its first pair, which comes once its row's
        // files are decoded: meanwhile it shows the row's outer file and the
        // newest file decoded that meets it.
        if (nowNs - m_startNs >= kPreviewAfterNs) {
            m_pool.displays().wantNewest(true);
            preview(1, m_run.row());
            if (firstInnerDraws())
                preview(2, newestDecoded());
        }
        return;
    }
    const Drawn drawn = lastDrawnInSlot2();
    showSlot(1, m_slot1Caption, m_slot1Canvas, false);
    showSlot(2, drawn.caption, drawn.canvas, false);
}

void WalkDisplay::showPosition()
{
    const Drawn drawn = lastDrawnInSlot2();
    showSlot(1, m_slot1Caption, m_slot1Canvas, true);
    showSlot(2, drawn.caption, drawn.canvas, true);
}

// The plain walk draws every inner file still in play of every outer row; so
// the last file drawn into slot 2 before the walk's position, and the last
// drawn without failure, follow from which row each file left play in.
WalkDisplay::Drawn WalkDisplay::lastDrawnInSlot2() const
{
    Drawn drawn;
    for (auto row = m_liveRows.rbegin(); row != m_liveRows.rend(); ++row) {
        const int r = *row;
        const std::vector<int> &inner = m_pool.members(m_pool.groupOf(r));
        const int below = r == m_run.row() ? m_innerRank : int(inner.size());
        for (int at = below - 1; at > m_pool.rankOf(r); --at) {
            const int k = inner[size_t(at)];
            if (m_run.leftRow(size_t(k)) < r)
                continue;
            if (drawn.caption < 0)
                drawn.caption = k;
            const bool failedHere = m_drawFailed[size_t(k)] &&
                                    (m_run.leftRow(size_t(k)) == r || m_run.inPlay(size_t(k)));
            if (!failedHere) {
                drawn.canvas = k;
                return drawn;
            }
        }
    }
    return drawn;
}

bool WalkDisplay::firstInnerDraws() const
{
    const int j = m_run.row();
    if (m_liveRows.empty() || m_liveRows.back() != j)
        return false;
    const std::vector<int> &inner = m_pool.members(m_pool.groupOf(j));
    for (size_t at = size_t(m_pool.rankOf(j)) + 1; at < inner.size(); ++at) {
        const int k = inner[at];
        if (m_run.inPlay(size_t(k)))
            return m_pool.isDecoded(k) && m_pool.failure(k) == DecodeFailure::None;
    }
    return false;
}

int WalkDisplay::newestDecoded()
{
    const int j = m_run.row();
    // The canvas the pool's own decode made, when it is of a file that meets the row.
    auto newest = m_pool.displays().newest();
    const int made = newest.first;
    if (made > j && m_pool.groupOf(made) == m_pool.groupOf(j)) {
        if (made != m_previewed[1])
            m_caches.canvases().put(made, std::move(newest.second));
        return made;
    }
    const std::vector<int> &inner = m_pool.members(m_pool.groupOf(j));
    const auto notYet = std::partition_point(inner.begin(), inner.end(),
                                             [this](int k) { return m_pool.isDecoded(k); });
    // A file that failed has no canvas to show: the one before it, then.
    for (int rank = int(notYet - inner.begin()) - 1, tries = 0;
         rank > m_pool.rankOf(j) && tries < kFailedPassedOver; --rank, ++tries)
        if (m_pool.failure(inner[size_t(rank)]) == DecodeFailure::None)
            return inner[size_t(rank)];
    return -1;
}

void WalkDisplay::preview(int slot, int i)
{
    const int at = slot - 1;
    if (i < 0 || !m_steps.host().showsPictures() || i == m_previewed[at])
        return;
    std::shared_ptr<const CanvasPicture> picture = m_caches.canvases().use(i);
    if (!picture && m_decodeHere)
        picture = decodeNow(i);
    int shown = i;
    if (!picture) {
        // Asked of the workers; what was asked a frame ago shows if it came in.
        const int asked = m_askedFor[at].canvas;
        ask(slot, i, i);
        if (asked < 0 || asked == m_previewed[at] || !(picture = m_caches.canvases().peek(asked)))
            return;
        shown = asked;
    }
    // Only the window's look: the holders are the draws' alone.
    m_steps.host().setSlotCaption(slot, m_run.file(size_t(shown)).shownName);
    if (picture->decoded.ok)
        m_steps.host().showCanvas(slot, picture->decoded.image);
    m_previewed[at] = shown;
}

void WalkDisplay::firstPairShown()
{
    m_firstPairShown = true;
    m_pool.displays().wantNewest(false);
    // A canvas asked for the look ahead never reaches a slot's holder.
    for (int at = 0; at < 2; ++at) {
        m_pool.displays().withdraw(at + 1);
        m_askedFor[at] = {};
        m_shownCaption[at] = m_shownCanvas[at] = m_previewed[at] = -1;
    }
}

std::shared_ptr<const CanvasPicture> WalkDisplay::canvasOf(int i, bool now)
{
    // A box or the end shows the file as it is now, as a draw would; a
    // canvas of an earlier state is replaced below.
    if (auto held = m_caches.canvases().use(i))
        if (!now || held->decoded.identity == identityNow(i))
            return held;
    if (now || m_decodeHere)
        return decodeNow(i);
    return nullptr;
}

std::shared_ptr<const CanvasPicture> WalkDisplay::decodeNow(int i)
{
    auto picture = m_steps.decodeAt(isInHolding(i) ? m_run.mover().holdingFd() : m_run.folderFd(),
                                    currentName(i));
    remember(i, picture);
    return picture;
}

void WalkDisplay::showSlot(int slot, int caption, int canvas, bool now)
{
    if (caption < 0 || !m_steps.host().showsPictures())
        return;
    const int at = slot - 1;
    if (!now && caption == m_shownCaption[at] && canvas == m_shownCanvas[at])
        return;
    std::shared_ptr<const CanvasPicture> picture;
    if (canvas >= 0) {
        picture = canvasOf(canvas, now);
        if (!picture && !(picture = canvasAtFrame(slot, caption, canvas)))
            return;
    }
    showPicture(slot, caption, canvas, std::move(picture), now);
}

std::shared_ptr<const CanvasPicture> WalkDisplay::canvasAtFrame(int slot, int caption, int canvas)
{
    const int at = slot - 1;
    const Drawn asked = m_askedFor[at];
    if (asked.canvas >= 0) {
        if (auto earlier = m_caches.canvases().peek(asked.canvas)) {
            // The walk passes thousands of inner files a frame: by the time a
            // canvas asked for comes in, the slot has moved on. The slot shows
            // the file it held then, a frame late, rather than standing still.
            ask(slot, caption, canvas);
            showPicture(slot, asked.caption, asked.canvas, std::move(earlier), false);
            return nullptr;
        }
        // Asked a frame ago and still not in: the workers are busy with the
        // pool's own work.
        m_workersBehind[at] = true;
    }
    // Now and then the workers are asked again, to see whether they keep up.
    if (m_workersBehind[at] && m_frameNowNs >= m_decodeHereFromNs &&
        ++m_decodedHere[at] % kAskAgainEvery != 0) {
        m_pool.displays().withdraw(slot);
        m_askedFor[at] = {};
        QElapsedTimer spent;
        spent.start();
        auto picture = decodeNow(canvas);
        m_decodeHereFromNs = m_frameNowNs + kDecodeHereShare * spent.nsecsElapsed();
        return picture;
    }
    ask(slot, caption, canvas);
    return nullptr;
}

void WalkDisplay::ask(int slot, int caption, int canvas)
{
    m_askedFor[slot - 1] = {caption, canvas};
    if (m_pool.displays().request(slot, canvas, isInHolding(canvas), currentName(canvas)))
        m_pool.wakeWorker();
}

void WalkDisplay::showPicture(int slot, int caption, int canvas,
                              std::shared_ptr<const CanvasPicture> picture, bool now)
{
    const int at = slot - 1;
    if (caption != m_shownCaption[at] || now)
        m_steps.host().setSlotCaption(slot, m_run.file(size_t(caption)).shownName);
    m_shownCaption[at] = caption;
    // With nothing drawn into the slot yet in this run, the canvas stays as it is.
    if (canvas < 0)
        return;
    if (picture->decoded.ok)
        m_steps.picSlots().setHolderPicture(slot, picture);
    RunSteps::showHolder(m_steps.host(), m_steps.picSlots(), slot);
    m_shownCanvas[at] = canvas;
}

} // namespace tovix
