// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/plainwalk.h"

#include "scan/decode/coloursignature.h"
#include "scan/run/picslots.h"
#include "scan/run/scanhost.h"
#include "scan/run/scanrun.h"

namespace tovix {

// Goes through the files row by row, decoding the outer file into slot 1 and later files into slot
// 2, and compares the two canvases. An agreeing pair goes to RunSteps::moveIfUnchanged, which
// calls back into the overrides here to recheck, redraw and measure it. Those that measure ignore
// the file indexes and read the slots, so they hold good only while the pair is still drawn.
PlainWalk::PlainWalk(RunSteps &steps) : m_steps(steps), m_run(steps.run()) {}

bool PlainWalk::draw(int slot, size_t i)
{
    const RunFile &file = m_run.file(i);
    std::shared_ptr<const CanvasPicture> picture = m_steps.decodeAt(m_run.folderFd(), file.listed);
    ++m_steps.stats().draws;
    ScanHost &host = m_steps.host();
    bool ok = true;
    if (picture->decoded.ok) {
        m_steps.picSlots().setHolderPicture(slot, std::move(picture));
        RunSteps::showHolder(host, m_steps.picSlots(), slot);
    } else {
        // The picture is still owned here, as only the success branch moves it away.
        m_steps.reportFailure(*this, slot, i, picture->decoded.failure);
        ok = false;
    }
    host.yieldToEvents();
    return ok;
}

bool PlainWalk::run()
{
    ScanHost &host = m_steps.host();
    const size_t count = m_run.count();
    for (size_t j = 0; j < count; ++j) {
        m_run.enterRow(int(j));
        if (m_run.inPlay(j)) {
            host.setSlotCaption(1, m_run.file(j).shownName);
            if (!draw(1, j)) {
                m_run.takeOutOfPlay(j);
            } else {
                for (size_t k = j + 1; k < count; ++k) {
                    if (!m_run.inPlay(k))
                        continue;
                    // Read once per pair: the window keeps them locked during a run.
                    const CompareSettings settings = host.compareSettings();
                    // Exact-match mode draws only pairs of equal length. The outer
                    // file is still in play here: of an equal pair the inner one moves.
                    if (!settings.exactMatch() || m_run.file(k).length == m_run.file(j).length) {
                        host.setSlotCaption(2, m_run.file(k).shownName);
                        if (!draw(2, k))
                            m_run.takeOutOfPlay(k);
                        else if (m_steps.comparePics())
                            m_steps.moveIfUnchanged(*this, j, k);
                    }
                    // Polled even after a pair skipped for its length, so a long stretch of
                    // unequal files can still be stopped. The row is then not reported as passed.
                    if (host.stopRequested())
                        return true;
                }
            }
        }
        // Rows whose outer file is out of play are reported too, so that progress reaches the full
        // number of pairs.
        m_steps.rowPassed(j, count);
        if (host.stopRequested())
            return true;
    }
    return false;
}

Freshness PlainWalk::redrawIfChanged(int slot, size_t i)
{
    // The slot must be 1 or 2, as it indexes the array directly. The result is stored before the
    // comparison, for confirmedIdentity to return.
    FileIdentity &now = m_seen[slot - 1];
    now = m_steps.identityAt(m_run.folderFd(), m_run.file(i).listed);
    if (now == m_steps.picSlots().holderIdentity(slot))
        return Freshness::Unchanged;
    if (!draw(slot, i)) {
        m_run.takeOutOfPlay(i);
        return Freshness::Failed;
    }
    // Not yet a confirmation: the file may have changed between the check and the decode, so
    // confirmUnchanged goes another round.
    return Freshness::Redrawn;
}

bool PlainWalk::judgeAgain(size_t, size_t)
{
    return m_steps.comparePics();
}

// An outer file that has left play is not checked again, so slot 1 then still gives what its last
// check found.
FileIdentity PlainWalk::confirmedIdentity(int slot, size_t) const
{
    return m_seen[slot - 1];
}

quint64 PlainWalk::confirmedBytesHash(int slot, size_t) const
{
    // Confirmed unchanged: the holder's picture is of the file as it is.
    return m_steps.picSlots().holderBytesHash(slot);
}

Agreement PlainWalk::agreementOf(size_t, size_t)
{
    // Both slots hold the pair as it was judged just now.
    const PicSlots &held = m_steps.picSlots();
    // The qualified name is needed, as the member of the same name hides the free function.
    return tovix::agreementOf(held.canvas(1), held.canvas(2), m_steps.host().compareSettings());
}

PairSignals PlainWalk::pairSignalsOf(size_t, size_t)
{
    const PicSlots &held = m_steps.picSlots();
    // Only the step follows the run's settings. The tolerance is fixed, so the strict count does
    // not shift with the tolerance chosen for the run.
    CompareSettings strict;
    strict.step = effectiveSettings(m_steps.host().compareSettings()).step;
    strict.tolerance = PairSignals::kStrictTolerance;
    PairSignals pair;
    pair.strictAgreedPoints = tovix::agreementOf(held.canvas(1), held.canvas(2), strict).agreed;
    pair.colourDifference = ColourSignature::difference(ColourSignature::of(held.canvas(1)),
                                                        ColourSignature::of(held.canvas(2)));
    return pair;
}

void PlainWalk::takeOut(size_t i)
{
    m_run.takeOutOfPlay(i);
}

} // namespace tovix
