#pragma once

#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/files/filesystem.h"
#include "scan/likeness/likeness.h"
#include "scan/record/runrecord.h"
#include "scan/record/scanobserver.h"
#include "scan/run/picslots.h"
#include "scan/run/scanhost.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <vector>

class ScanRun;
class VerdictPool;
struct CanvasPicture;

// How a run spends its effort. Neither changes what the user sees.
struct ScanPolicy
{
    // Decode each file once per run into its samples and work out the
    // verdicts ahead, in bulk; false decodes the file again at every draw and
    // judges pair by pair, as the plain design does.
    bool reuseCanvases = true;
    // Worker threads decoding and judging ahead of the run: -1 one per core,
    // 0 none (the run's own thread does that work when it needs it).
    int decodeThreads = -1;
    // The same decisions, with every move only planned: nothing on disk
    // changes, Tovix_Temp is not even created. Files leave play in memory.
    bool dryRun = false;
    // How a picture is stretched onto its canvas: the engine's own (nearest)
    // unless the accuracy benchmark compares another.
    StretchFunction stretch = nullptr;
    // Inner files judged per block of verdicts; 0 chooses by the sample
    // count. Tests set it small so that a few files make many blocks.
    int verdictBlock = 0;
    // Bytes the run's samples may take (see MemoryBudget); 0 derives it from
    // the machine and the process's limits. Beyond it the run takes more
    // passes over the files, with the same verdicts. Tests and benchmarks set
    // it small to force passes, or beyond the address space to force a
    // failed allocation.
    qint64 memoryBudget = 0;
    // The folder that keeps what each file's decode gave between runs (see
    // DecodeStore); empty keeps nothing. The window and the command line set
    // DecodeStore::defaultFolder(); tests a folder of their own.
    QString decodeCache{};

    static ScanPolicy literal() { return {false, 0, false, nullptr, 0, 0, {}}; }
};

// What a run did, for benchmarks.
struct ScanStats
{
    qint64 pairsJudged = 0;
    qint64 draws = 0;
};

// The engine of a scan run. The window's Start handler reads the timer with
// startTimer(), opens its bracket, calls performRun(), and closes the bracket.
// Everything the user sees goes through the ScanHost; all file access goes
// through the FileSystem seam.
class ScanEngine
{
public:
    explicit ScanEngine(ScanHost &host, FileSystem &fs = FileSystem::real());
    ~ScanEngine();

    void setPolicy(const ScanPolicy &policy) { m_policy = policy; }
    // Told what each run settles, in the scan's order; not owned.
    void addObserver(ScanObserver *observer) { m_observers.push_back(observer); }
    ScanPolicy policy() const { return m_policy; }

    // The first step of a run, before the window locks itself. Monotonic, so a
    // run across midnight still shows its true duration.
    void startTimer();
    // Workers of ended runs still finishing a file: the program waits for
    // them, up to the given time, before it exits (see VerdictPool).
    static bool waitForWorkersToLeave(int ms);
    // Everything from zeroing the counters to the summary message.
    void performRun();

    // Decodes the file into the slot's holder, stretches the holder onto the
    // canvas and yields to the window. False after a reported failure.
    bool LoadPicSlot(int slot, const QByteArray &path);
    // Judges the two canvases with the window's current settings.
    bool ComparePics();

    qint64 DupCount() const { return m_dupCount; }
    qint64 ErrCount() const { return m_errCount; }
    // The last run ran out of memory and was ended (its box shown, counted as an error).
    bool ranOutOfMemory() const { return m_outOfMemory; }
    // Passes the last fast run took over its files: 1 when they all fitted.
    int passes() const { return m_passes; }
    const ScanStats &stats() const { return m_stats; }
    // What the last run did: its moves, failures and settings.
    const RunRecord &record() const { return m_record; }

    const PicSlots &picSlots() const { return m_slots; }
    // The run bracket clears both canvases; the holders keep their pictures.
    void clearCanvas(int slot);

private:
    friend class FastWalk;

    bool judge(const CompareSettings &settings);
    // The part of a run after the folder test, on the run's listed folder.
    void runListedFolder();
    // True when a stop ended it.
    bool runComparisons();
    bool loadPosition(int slot, size_t i);
    bool finishLoad(int slot, const QByteArray &path, std::shared_ptr<const CanvasPicture> picture);
    void reportLoadFailure(size_t i, int failure);
    std::shared_ptr<const CanvasPicture> decodeNowAt(int dirFd, const QByteArray &name) const;
    enum class Freshness { Unchanged, Redrawn, Failed };
    Freshness redrawIfChanged(int slot, size_t i, FileIdentity &now);
    bool confirmUnchanged(size_t j, size_t k, FileIdentity &identityJ, FileIdentity &identityK);
    void moveDuplicate(size_t j, size_t k);
    // Moves file x of a pair judged the same, kept being the other; tells the
    // observers, counts, and shows a failure.
    void carryOutMove(size_t x, size_t kept, const Agreement &agreement,
                      const FileIdentity &identity, const FileIdentity &keptIdentity);
    // The verdicts worked out ahead, walked in the scan's order. True when stopped.
    bool runFast();
    FileIdentity identityAt(int dirFd, const QByteArray &name) const;
    void showSummary(qint64 count);
    // A run that moves nothing: its one message, counted, then the summary.
    void refuseRun(const QString &message, RunRecord::Failure::Kind kind, int number);

    template <typename Call> void tellObservers(Call call)
    {
        for (ScanObserver *observer : m_observers)
            call(*observer);
    }

    std::vector<std::weak_ptr<VerdictPool>> m_poolsOnSeam;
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
    qint64 m_dupCount = 0;
    qint64 m_errCount = 0;
    bool m_outOfMemory = false;
    int m_passes = 0;
    ScanStats m_stats;
};
