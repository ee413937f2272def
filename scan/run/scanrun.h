// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filemover.h"
#include "scan/files/filesystem.h"
#include "scan/files/folderlock.h"
#include "scan/files/targetfolder.h"
#include "scan/run/runfile.h"
#include "scan/run/verdictpool.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace tovix {

class PictureDecoder;

// One run over one folder, from its listing to its summary: the folder open
// once, its files, its lock and mover, and which files are still in play.
// Both walks record here, and only here, that a file left play. The fast
// walk's verdicts worked out ahead belong to the run as well (what the walk
// itself keeps is in WalkCaches). The engine makes one for each run and drops
// it when the run ends.
class ScanRun
{
public:
    // On the folder as opened: listing, reading, identity checks and moves
    // all go through its one descriptor, whatever its path names later. The
    // folder outlives the run.
    ScanRun(FileSystem &fs, const TargetFolder &folder);
    ~ScanRun();
    ScanRun(const ScanRun &) = delete;
    ScanRun &operator=(const ScanRun &) = delete;

    const QByteArray &folder() const { return m_folder; }
    int folderFd() const { return m_folderFd; }

    // Lists the folder's pictures of those formats; keepAlive is called now
    // and then, as a folder of 100,000 files takes a while.
    void listFiles(const std::function<void()> &keepAlive, const PictureFormats &formats);
    size_t count() const { return m_files.size(); }
    // Regular files in picture formats the listing left out.
    qint64 leftOut() const { return m_leftOut; }
    // The errno of a folder that could not be opened or listed, 0 otherwise.
    int readError() const { return m_openError; }
    const RunFile &file(size_t i) const { return m_files[i]; }

    // Locks the folder against other runs: ready, busy when one holds it, or
    // the errno of a file system that cannot lock.
    OpenOutcome lockFolder();
    // Opens the mover on the run's folder: 0 or the errno of the failure.
    int openMover(bool dryRun);
    FileMover &mover() { return m_mover; }
    const FileMover &mover() const { return m_mover; }

    // The outer row the walk is on.
    void enterRow(int row) { m_row = row; }
    int row() const { return m_row; }
    bool inPlay(size_t i) const { return m_leftRow[i] == kInPlay; }
    // The row file i left play in; kInPlay while it is in play.
    int leftRow(size_t i) const { return m_leftRow[i]; }
    static constexpr int kInPlay = 0x7fffffff;
    // File i leaves play in the current row: it is never drawn or judged again.
    void takeOutOfPlay(size_t i);
    // File i moved into the holding folder under that name.
    void recordMove(size_t i, const QByteArray &holdingName, qint64 length);

    // Starts the work ahead of the fast walk: the setup's settings come from
    // the engine, its folder and files from the run. Threads workers, and
    // decoders that only decode (VerdictPool::startWorkers).
    void startVerdicts(const PictureDecoder &decoder, VerdictPool::Setup setup, int threads,
                       int decoders, const std::function<void()> &keepAlive);
    VerdictPool &pool() { return *m_pool; }
    const VerdictPool &pool() const { return *m_pool; }
    // In play among the members of a group from the given rank on.
    qint64 inPlayFrom(int group, int rank) const;
    // Cancels the work ahead and lets go of it.
    // Nothing waits for a worker still busy on a file; the pool is returned
    // for callers that must wait for it later.
    std::shared_ptr<VerdictPool> endVerdicts();

private:
    class PlayCounts;

    static constexpr size_t kFilesFreedAside = 10000;
    FileSystem &m_fs;
    const QByteArray m_folder;
    // The caller's, closed after the lock and the mover have let go of their own.
    const int m_folderFd;
    int m_openError = 0;
    qint64 m_leftOut = 0;
    std::vector<RunFile> m_files;
    std::vector<int> m_leftRow;
    int m_row = -1;
    FolderLock m_lock;
    FileMover m_mover;

    std::shared_ptr<VerdictPool> m_pool;
    std::unique_ptr<PlayCounts> m_inPlay;
    std::vector<size_t> m_groupOffset;
};

} // namespace tovix
