// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/scanrun.h"

#include "scan/decode/picturedecoder.h"
#include "scan/files/folderlisting.h"
#include "scan/threads/threadgroup.h"

#include <QFile>

#include <fcntl.h>

namespace tovix {

namespace {

// Files set up for the run between two yields to the window: a millisecond or so.
constexpr size_t kFilesBetweenYields = 1024;

} // namespace

// In-play counts over a run's groups laid end to end, for the pairs judged.
class ScanRun::PlayCounts
{
public:
    // A Fenwick tree counted from 1: node i holds the sum of the i & -i entries ending at i, and
    // slot 0 stays unused. Each entry starts as 1, in play. A node is complete when the loop
    // reaches it, so one pass up to its parent builds the tree: size 4 gives 1, 2, 1, 4.
    explicit PlayCounts(size_t size) : m_tree(size + 1, 0)
    {
        for (size_t i = 1; i <= size; ++i) {
            m_tree[i] += 1;
            // The lowest set bit of i is added: 6 goes to 8. The unsigned negation wraps by
            // definition.
            const size_t parent = i + (i & (~i + 1));
            if (parent <= size)
                m_tree[parent] += m_tree[i];
        }
    }
    // Subtracts without looking, so a position may be removed only once.
    void remove(size_t at)
    {
        for (size_t i = at + 1; i < m_tree.size(); i += i & (~i + 1))
            --m_tree[i];
    }
    // In play among [0, end).
    qint64 before(size_t end) const
    {
        qint64 sum = 0;
        // Clearing the lowest set bit steps to the range before: for end 6, node 6 covers entries
        // 5 and 6, node 4 the first four.
        for (size_t i = end; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }

private:
    std::vector<qint64> m_tree;
};

ScanRun::ScanRun(FileSystem &fs, const TargetFolder &folder)
    : m_fs(fs), m_folder(folder.path()), m_folderFd(folder.fd()),
      m_openError(folder.state() == TargetFolder::Unreadable ? folder.systemError() : 0),
      m_mover(fs)
{
}

ScanRun::~ScanRun()
{
    if (m_pool)
        m_pool->cancel();
    // 100,000 files' names take tens of milliseconds to free: on a thread
    // of their own, not the window's.
    if (m_files.size() >= kFilesFreedAside) {
        try {
            // The closure owns the files by now, so if the start throws, unwinding frees them.
            ThreadGroup::everyThread().start([files = std::move(m_files)] {});
        } catch (const std::exception &) {
            // No thread to be had: freed here.
        }
    }
}

void ScanRun::listFiles(const std::function<void()> &keepAlive, const PictureFormats &formats)
{
    if (m_folderFd >= 0)
        for (ListedFile &listed :
             listImageFilesAt(m_fs, m_folderFd, keepAlive, &m_openError, formats, &m_leftOut)) {
            if (m_files.size() % kFilesBetweenYields == kFilesBetweenYields - 1)
                keepAlive();
            RunFile file;
            file.path = joinPath(m_folder, listed.name);
            file.shownName = QFile::decodeName(listed.name);
            file.length = listed.length;
            file.listed = std::move(listed.name);
            m_files.push_back(std::move(file));
        }
    // Sized here, since inPlay() and takeOutOfPlay() index it unchecked.
    m_leftRow.assign(m_files.size(), kInPlay);
}

OpenOutcome ScanRun::lockFolder()
{
    return m_folderFd >= 0 ? m_lock.acquire(m_fs, m_folderFd) : OpenOutcome();
}

int ScanRun::openMover(bool dryRun)
{
    if (m_folderFd < 0)
        return m_openError;
    return dryRun ? m_mover.openFoldersToPlan(".", m_folderFd)
                  : m_mover.openFolders(".", m_folderFd);
}

void ScanRun::takeOutOfPlay(size_t i)
{
    m_leftRow[i] = m_row;
    // Without a pool the row noted above is the whole record.
    if (!m_pool)
        return;
    const int at = int(i);
    m_pool->markOut(at, at > m_row);
    // The file's place is its group's offset plus its rank: offset 3 and rank 1 give place 4.
    m_inPlay->remove(m_groupOffset[size_t(m_pool->groupOf(at))] + size_t(m_pool->rankOf(at)));
}

void ScanRun::recordMove(size_t i, const QByteArray &holdingName, qint64 length)
{
    m_files[i].holdingName = holdingName;
    m_files[i].movedLength = length;
}

void ScanRun::startVerdicts(const PictureDecoder &decoder, VerdictPool::Setup setup, int threads,
                            int decoders, const std::function<void()> &keepAlive)
{
    setup.folderFd = m_folderFd;
    // A big folder's set-up yields now and then, as its listing did.
    const bool bigFolder = m_files.size() >= kFilesBetweenYields;
    // Pushed in listing order, so that a pool position and an index into m_files are the same
    // number.
    for (const RunFile &file : m_files) {
        setup.names.push_back(file.listed);
        setup.lengths.push_back(file.length);
        if (setup.names.size() % kFilesBetweenYields == 0)
            keepAlive();
    }
    m_pool = std::make_shared<VerdictPool>(decoder, std::move(setup));
    if (bigFolder)
        keepAlive();
    m_pool->startWorkers(threads, decoders);

    const int count = m_pool->count();
    size_t total = 0;
    // The rank 0 member stands for its group, so each group is laid out once: groups of 3 and 2
    // files get offsets 0 and 3, total 5.
    for (int i = 0; i < count; ++i)
        if (m_pool->rankOf(i) == 0) {
            const size_t group = size_t(m_pool->groupOf(i));
            if (m_groupOffset.size() <= group)
                m_groupOffset.resize(group + 1, 0);
            m_groupOffset[group] = total;
            total += m_pool->members(int(group)).size();
        }
    // Counts every file as in play, so no file may have left play before this.
    m_inPlay = std::make_unique<PlayCounts>(total);
}

qint64 ScanRun::inPlayFrom(int group, int rank) const
{
    const size_t offset = m_groupOffset[size_t(group)];
    // With offset 3, 4 members and rank 1, before(7) - before(4) counts places 4 to 6.
    return m_inPlay->before(offset + m_pool->members(group).size()) -
           m_inPlay->before(offset + size_t(rank));
}

std::shared_ptr<VerdictPool> ScanRun::endVerdicts()
{
    if (m_pool)
        m_pool->cancel();
    m_inPlay.reset();
    m_groupOffset.clear();
    // Leaves m_pool null, so the destructor cancels nothing and takeOutOfPlay() no longer touches
    // the dropped counts. Null is returned if no verdicts were started.
    return std::move(m_pool);
}

} // namespace tovix
