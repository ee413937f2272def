// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/picturedecoder.h"
#include "scan/files/filesystem.h"
#include "scan/files/targetfolder.h"
#include "scan/likeness/likeness.h"
#include "scan/record/runrecord.h"
#include "scan/record/scanobserver.h"
#include "scan/run/picslots.h"
#include "scan/run/scanhost.h"
#include "scan/run/scanpolicy.h"
#include "scan/threads/threadgroup.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

namespace tovix {

class DecodeStore;
class RunSteps;
class ScanRun;
class VerdictPool;
struct CanvasPicture;

// The engine of a scan run. The window's Start handler reads the timer with
// startTimer(), opens its bracket, calls performRun(), and closes the bracket.
// Everything the user sees goes through the ScanHost; all file access goes
// through the FileSystem seam. The engine starts a run, refuses it or ends it
// with its summary; the walk in between (PlainWalk or FastWalk) takes the
// run's steps (RunSteps).
class ScanEngine
{
public:
    explicit ScanEngine(ScanHost &host, FileSystem &fs = FileSystem::real());
    ~ScanEngine();

    void setPolicy(const ScanPolicy &policy) { m_policy = policy; }
    // Told what each run settles, in the scan's order; not owned.
    void addObserver(ScanObserver *observer) { m_observers.push_back(observer); }
    // For an observer of one run only; never during a run.
    void removeObserver(ScanObserver *observer)
    {
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                          m_observers.end());
    }
    ScanPolicy policy() const { return m_policy; }

    // The first step of a run, before the window locks itself. Monotonic, so a
    // run across midnight still shows its true duration.
    void startTimer();
    // Threads still running (workers of ended runs finishing a file, a big
    // run's memory let go of, the store written): the program waits for
    // them, up to the given time, before it exits (see ThreadGroup).
    static bool waitForWorkersToLeave(int ms);
    // Everything from zeroing the counters to the summary message, on the
    // host's folder field, opened here.
    void performRun();
    // The same on a folder the caller opened (and has said, in its own words,
    // why not when it could not); the run goes through its descriptor.
    void performRun(const TargetFolder &folder);

    // Decodes the file into the slot's holder, stretches the holder onto the
    // canvas and yields to the window. False after a reported failure.
    bool LoadPicSlot(int slot, const QByteArray &path);
    // Judges the two canvases with the window's current settings.
    bool ComparePics();

    qint64 DupCount() const { return m_counts.moved; }
    qint64 ErrCount() const { return m_counts.errors; }
    // The last run ran out of memory and was ended (its box shown, counted as an error).
    bool ranOutOfMemory() const { return m_outOfMemory; }
    // Passes the last fast run took over its files: 1 when they all fitted.
    int passes() const { return m_passes; }
    // Regular files in picture formats the last run's choice left out.
    qint64 leftOut() const { return m_leftOut; }
    const ScanStats &stats() const { return m_counts.stats; }
    // What the last run did: its moves, failures and settings.
    const RunRecord &record() const { return m_record; }

    const PicSlots &picSlots() const { return m_slots; }
    // The run bracket clears both canvases; the holders keep their pictures.
    void clearCanvas(int slot);

private:
    // The part of a run after the folder test, on the run's listed folder.
    void runListedFolder();
    // The verdicts worked out ahead, walked in the scan's order. True when stopped.
    bool runFast(RunSteps &steps);
    void showSummary(qint64 count);
    int workerThreads() const;
    // What the run's samples, and the store beside them, may take.
    qint64 memoryBudget() const;
    // A run that moves nothing: its one piece of news, counted, then the summary.
    void refuseRun(const ScanNews::Refusal &refusal);

    template <typename Call> void tellObservers(Call call)
    {
        for (ScanObserver *observer : m_observers)
            call(*observer);
    }

    // The workers of runs on a file system seam other than the real one,
    // which the destructor waits for.
    ThreadGroup m_seamThreads;
    // The store of earlier decodes of the run under way, read while it lists.
    std::shared_ptr<DecodeStore> m_store;
    // The run under way, from its listing to its summary.
    std::unique_ptr<ScanRun> m_run;
    RunRecord m_record;
    RunRecorder m_recorder;
    std::vector<ScanObserver *> m_observers;
    ScanHost &m_host;
    FileSystem &m_fs;
    PictureDecoder m_decoder;
    PicSlots m_slots;
    ScanPolicy m_policy;
    QElapsedTimer m_timer;
    RunCounts m_counts;
    bool m_outOfMemory = false;
    int m_passes = 0;
    qint64 m_leftOut = 0;
};

} // namespace tovix
