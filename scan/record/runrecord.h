// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/movestage.h"
#include "scan/likeness/comparesettings.h"
#include "scan/likeness/likeness.h"
#include "scan/record/scanobserver.h"

#include <QByteArray>
#include <QDateTime>

#include <vector>

namespace tovix {

// What one run did, kept by the engine for every run: each move with the file
// it was judged the same as, each failure with its number. Names are the file
// system's bytes.
struct RunRecord
{
    struct Move
    {
        QByteArray name;        // the moved file's name in the folder
        QByteArray holdingName; // its name in Tovix_Temp (where it would go, in a dry run)
        // The file it was judged the same as: the other file of the pair, in
        // the folder; or, once the outer file itself had moved, that file's
        // name in Tovix_Temp.
        QByteArray sameAs;
        bool sameAsInHolding = false;
        qint64 length = 0;       // of the moved file, as the move rule read it
        qint64 sameAsLength = 0; // of the other file
        QDateTime time;          // UTC, once the move was made
    };
    struct Failure
    {
        // Folder: the folder itself cannot be opened or listed.
        enum Kind { Load, Move, HoldingFolder, FolderBusy, Folder } kind = Load;
        QByteArray name; // the file (empty for the holding folder)
        // The number the message shows for a load failure; the errno of a
        // failed move, holding folder or folder.
        int number = 0;
        MoveStage stage = MoveStage::Move; // for a failed move
    };

    QByteArray folder;
    CompareSettings settings;             // as the window held them
    EffectiveSettings effective{0, 0, 0}; // the ones in force
    bool dryRun = false;
    bool folderFound = false;
    qint64 fileCount = 0;
    bool stopped = false;
    QDateTime started; // UTC
    QDateTime finished;
    std::vector<Move> moves;
    std::vector<Failure> failures;
};

// Keeps a RunRecord from what an engine tells its observers.
class RunRecorder : public ScanObserver
{
public:
    explicit RunRecorder(RunRecord &record) : m_record(record) {}

    void runStarted(const RunStart &start) override;
    void moveFinished(const MovePlan &plan, const MoveOutcome &outcome) override;
    void loadFailed(const QByteArray &name, int number) override;
    void runFinished(qint64 count, qint64 moved, qint64 errors, bool stopped) override;

private:
    RunRecord &m_record;
};

} // namespace tovix
