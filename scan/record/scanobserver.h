// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/files/moveoutcome.h"
#include "scan/likeness/comparesettings.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace tovix {

// What a run settles, told as it happens to whoever keeps a record of it or
// shows it outside the window: the move journal, the command line, the
// taskbar. The engine calls these on its own thread, in the scan's order;
// every method does nothing unless overridden. An observer changes nothing
// the run does.
struct RunStart
{
    QByteArray folder;  // the target folder as the run resolved it
    int folderFd = -1;  // the run's open target folder
    int holdingFd = -1; // the run's open holding folder; -1 in a dry run
    CompareSettings settings;
    qint64 fileCount = 0;
    bool dryRun = false;
};

// How alike a pair was beside the count its verdict rests on, read only by a
// plan's first ticks (FirstTicks): of the same sample points, those whose
// brightness agreed within kStrictTolerance, and how far its pictures'
// colours lay apart (ColourSignature::difference). -1 when not known.
struct PairSignals
{
    static constexpr int kStrictTolerance = 12;
    qint64 strictAgreedPoints = -1;
    int colourDifference = -1;
};

// A pair judged the same, and which of its files is about to move.
struct MovePlan
{
    QByteArray name;       // the file that moves, in the target folder
    FileIdentity identity; // as found just before the move
    // The other file of the pair: in the target folder, or, once the outer
    // file itself has moved, its name in the holding folder.
    QByteArray keptName;
    bool keptInHolding = false;
    FileIdentity keptIdentity;
    // The lengths the move rule compared (the kept file's, once in the
    // holding folder, as it was when it moved).
    qint64 length = 0;
    qint64 keptLength = 0;
    // The digest of its content (ContentDigest) when the move may copy it.
    QByteArray digest;
    // StableHash::of64 of each file's bytes as it was decoded, for the undo's
    // re-check; 0 when not known.
    quint64 bytesHash = 0;
    quint64 keptBytesHash = 0;
    // How alike the pair was: of samplePoints, the points whose brightness
    // agreed within the tolerance. agreedPoints is -1 when it was not counted.
    qint64 agreedPoints = -1;
    qint64 samplePoints = 0;
    PairSignals pairSignals;
};

class ScanObserver
{
public:
    virtual ~ScanObserver() = default;

    virtual void runStarted(const RunStart &) {}
    // Just after runStarted: the picture files' names in the run's order.
    virtual void filesListed(const QList<QByteArray> & /*names*/) {}
    // Before anything of the move touches the disk, and after it.
    virtual void moveStarting(const MovePlan &) {}
    virtual void moveFinished(const MovePlan &, const MoveOutcome &) {}
    // A file the run could not use, with the number its message shows.
    virtual void loadFailed(const QByteArray & /*name*/, int /*number*/) {}
    // Pair positions passed of all n(n-1)/2, after each outer position.
    virtual void progress(qint64 /*done*/, qint64 /*total*/) {}
    virtual void runFinished(qint64 /*count*/, qint64 /*moved*/, qint64 /*errors*/,
                             bool /*stopped*/)
    {
    }
    // After runFinished, before the summary: returns once all the observer
    // was told is on record (the journal's last flush to the disk), calling
    // keepAlive every few milliseconds while it waits.
    virtual void waitUntilRecorded(const std::function<void()> & /*keepAlive*/) {}
};

} // namespace tovix
