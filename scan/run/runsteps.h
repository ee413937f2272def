// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/files/fileidentity.h"
#include "scan/likeness/likeness.h"
#include "scan/record/scanobserver.h"
#include "scan/run/scannews.h"
#include "scan/run/scanpolicy.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace tovix {

class FileSystem;
class PicSlots;
class PictureDecoder;
class ScanEngine;
class ScanHost;
class ScanRun;

// What a check of a file drawn earlier found.
enum class Freshness { Unchanged, Redrawn, Failed };

// What each walk does its own way, for the steps they share: how a file is
// drawn again, a pair judged again, and what a box is shown over.
class RunWalk
{
public:
    // Draws file i into the slot again if it changed since it was drawn; a
    // failed draw has been reported and the file is out of play.
    virtual Freshness redrawIfChanged(int slot, size_t i) = 0;
    virtual bool judgeAgain(size_t j, size_t k) = 0;
    // File i's identity as the last check in that slot found it unchanged,
    // and the hash of the bytes its picture was decoded from (0: not known).
    virtual FileIdentity confirmedIdentity(int slot, size_t i) const = 0;
    virtual quint64 confirmedBytesHash(int slot, size_t i) const = 0;
    virtual Agreement agreementOf(size_t j, size_t k) = 0;
    virtual PairSignals pairSignalsOf(size_t j, size_t k) = 0;
    // File i leaves play: moved, or failed to draw.
    virtual void takeOut(size_t i) = 0;
    // Brings the display up to the walk's position before a box shows.
    virtual void beforeBox() {}

protected:
    ~RunWalk() = default;
};

// The steps both walks take over one run: drawing from the folder, a failure
// reported, a pair confirmed and its smaller file moved, the progress. The
// engine makes one per run; the counts it changes are the engine's.
class RunSteps
{
public:
    struct Parts
    {
        ScanHost &host;
        FileSystem &fs;
        const PictureDecoder &decoder;
        PicSlots &picSlots;
        const ScanPolicy &policy;
        const std::vector<ScanObserver *> &observers;
        RunCounts &counts;
        ScanRun &run;
        ScanEngine &engine;
    };
    explicit RunSteps(const Parts &parts) : m_parts(parts) {}

    ScanHost &host() const { return m_parts.host; }
    const PictureDecoder &decoder() const { return m_parts.decoder; }
    PicSlots &picSlots() const { return m_parts.picSlots; }
    const ScanPolicy &policy() const { return m_parts.policy; }
    ScanStats &stats() const { return m_parts.counts.stats; }
    ScanRun &run() const { return m_parts.run; }
    // The engine's ComparePics: the two canvases judged with the window's settings.
    bool comparePics() const;

    FileIdentity identityAt(int dirFd, const QByteArray &name) const;
    // A fresh decode onto a canvas, sampled at the given step (0: none).
    std::shared_ptr<const CanvasPicture> decodeAt(int dirFd, const QByteArray &name,
                                                  int step = 0) const;

    template <typename Call> void tellObservers(Call call) const
    {
        for (ScanObserver *observer : m_parts.observers)
            call(*observer);
    }

    // The news of a file that did not decode, counted as an error.
    static void showLoadFailure(ScanHost &host, RunCounts &counts,
                                const ScanNews::LoadFailure &failure);
    // Shows the slot's holder on its canvas, as after any draw.
    static void showHolder(ScanHost &host, PicSlots &picSlots, int slot);
    // File i did not draw into the slot: the walk's position shown, the box,
    // the count, the slot's holder shown again and the observers told.
    void reportFailure(RunWalk &walk, int slot, size_t i, int failure);

    // No move rests on a stale picture: a file that changed since it was
    // drawn is drawn afresh and the pair judged again; then the smaller file
    // of the pair moves.
    void moveIfUnchanged(RunWalk &walk, size_t j, size_t k);

    // Which file of a pair judged the same moves: the smaller; on equal
    // lengths, or when the outer file j has already gone, the inner one k.
    static size_t whichMoves(size_t j, size_t k, bool outerInPlay, qint64 lengthJ, qint64 lengthK)
    {
        return outerInPlay && lengthJ < lengthK ? j : k;
    }

    // Row j is behind the walk: the observers hear how many pairs are.
    void rowPassed(size_t j, size_t count) const;

private:
    bool confirmUnchanged(RunWalk &walk, size_t j, size_t k);
    void carryOutMove(RunWalk &walk, size_t x, size_t kept, const Agreement &agreement,
                      const PairSignals &pairSignals, const FileIdentity &identity,
                      const FileIdentity &keptIdentity, quint64 bytesHash, quint64 keptBytesHash);

    Parts m_parts;
};

} // namespace tovix
