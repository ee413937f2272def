// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"
#include "scan/record/journalformat.h"
#include "scan/record/restorer.h"
#include "scan/record/scanobserver.h"
#include "scan/run/scanengine.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace tovix {

// Whole runs with observers, and what they leave behind, for the journal's,
// the restore's and the command line's tests.
namespace JournalFixtures {

// One settled move as the engine told it.
struct SeenMove
{
    QByteArray name;
    QByteArray finalName;
    QByteArray keptName;
    bool keptInHolding = false;
    bool moved = false;
    bool operator==(const SeenMove &o) const
    {
        return name == o.name && finalName == o.finalName && keptName == o.keptName &&
               keptInHolding == o.keptInHolding && moved == o.moved;
    }
};

class MoveRecorder : public ScanObserver
{
public:
    QList<SeenMove> moves;
    void moveFinished(const MovePlan &plan, const MoveOutcome &outcome) override
    {
        moves.append(
            {plan.name, outcome.finalName, plan.keptName, plan.keptInHolding, outcome.moved});
    }
};

struct RunResult
{
    qint64 dupCount = 0;
    qint64 errCount = 0;
    QStringList errors;
};

// Runs the engine on the folder with the observers, as the window would.
RunResult scan(const QByteArray &root, FileSystem &fs, const QList<ScanObserver *> &observers,
               const CompareSettings &settings = {}, bool dryRun = false);

// Every file under the folder, one level of subfolders included, by relative
// path → content; folders map to "<folder>". Names are bytes.
QMap<QByteArray, QByteArray> snapshot(const QByteArray &root);

// The journal in root/Tovix_Temp, read back; empty when there is none.
JournalFormat::Content readJournal(const QByteArray &root, int *error = nullptr);

// What the journal records of a file; empty when there is none.
FileIdentity identityOf(const QByteArray &path);

// A restore's outcome in one word, for comparing: put back now, or where it
// was left and why. "restored", "alreadyBack", "neverMoved", "nameTaken",
// "changed", "missing", "unproven", "badName", "failed".
QByteArray verdict(const Restorer::Outcome &outcome);
namespace Verdict {
inline const QByteArray Restored = "restored";
inline const QByteArray AlreadyBack = "alreadyBack";
inline const QByteArray NeverMoved = "neverMoved";
inline const QByteArray NameTaken = "nameTaken";
inline const QByteArray Changed = "changed";
inline const QByteArray Missing = "missing";
inline const QByteArray Unproven = "unproven";
inline const QByteArray BadName = "badName";
inline const QByteArray Failed = "failed";
} // namespace Verdict

} // namespace JournalFixtures

} // namespace tovix
