#include "scanengine.h"

#include "filemover.h"
#include "folderlisting.h"
#include "likeness.h"
#include "scanmessages.h"

#include <QFile>

#include <fcntl.h>

namespace {

QString displayPath(const QByteArray &path)
{
    return QFile::decodeName(path);
}

} // namespace

ScanEngine::ScanEngine(ScanHost &host, FileSystem &fs) : m_host(host), m_fs(fs), m_decoder(fs) {}

void ScanEngine::startTimer()
{
    m_timer.start();
}

bool ScanEngine::LoadPicSlot(int slot, const QByteArray &path)
{
    bool result = true;
    const int index = PicSlots::slotIndex(slot);

    const DecodeResult decoded = m_decoder.decode(path);
    if (decoded.ok) {
        m_slots.setHolderPicture(index, decoded.image, decoded.naturalSize);
    } else {
        m_host.showErrorMessage(ScanMessages::loadFailure(displayPath(path), decoded.failure));
        ++m_errCount;
        result = false;
    }

    m_slots.stretchHolderOntoCanvas(index);
    m_host.showCanvas(index, m_slots.canvas(index));
    m_host.yieldToEvents();
    return result;
}

bool ScanEngine::ComparePics() const
{
    return ::ComparePics(m_slots.canvas(1), m_slots.canvas(2), m_host.compareSettings());
}

qint64 ScanEngine::fileLength(const QByteArray &path) const
{
    struct stat st;
    if (m_fs.statAt(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return qint64(st.st_size);
}

void ScanEngine::performRun()
{
    m_dupCount = 0;
    m_errCount = 0;

    // The folder test: only an existing folder passes; an empty text, a plain
    // file or a missing path gets the not-found message.
    QString folderText = m_host.folderText();
    struct stat st;
    if (folderText.isEmpty() ||
        m_fs.statAt(AT_FDCWD, QFile::encodeName(folderText).constData(), &st, 0) != 0 ||
        !S_ISDIR(st.st_mode)) {
        m_host.showMessage(ScanMessages::folderNotFound());
        return;
    }
    const QString trimmed = trimTrailingSeparator(folderText);
    if (trimmed != folderText) {
        folderText = trimmed;
        m_host.setFolderText(folderText);
    }
    const QByteArray folder = QFile::encodeName(folderText);

    std::vector<QByteArray> fileList;
    for (ListedFile &file : listImageFiles(m_fs, folder))
        fileList.push_back(std::move(file.name));
    const qint64 count = qint64(fileList.size());

    FileMover mover(m_fs);
    if (const int err = mover.openFolders(folder)) {
        const QByteArray holding = joinPath(folder, FileMover::kHoldingName);
        m_host.showErrorMessage(ScanMessages::holdingFolderFailure(displayPath(holding), err));
        ++m_errCount;
        showSummary(count);
        return;
    }

    runComparisons(fileList, folder, mover);
    showSummary(count);
}

void ScanEngine::runComparisons(std::vector<QByteArray> &fileList, const QByteArray &folder,
                                FileMover &mover)
{
    const size_t count = fileList.size();
    for (size_t j = 0; j < count; ++j) {
        if (!fileList[j].isEmpty()) {
            m_host.setSlotCaption(1, QFile::decodeName(fileList[j]));
            if (!LoadPicSlot(1, joinPath(folder, fileList[j]))) {
                fileList[j].clear();
            } else {
                for (size_t k = j + 1; k < count; ++k) {
                    if (fileList[k].isEmpty())
                        continue;
                    const QByteArray innerPath = joinPath(folder, fileList[k]);
                    // Exact-match mode draws only pairs of equal length.
                    const bool judge = !m_host.compareSettings().exactMatch() ||
                                       sameLength(innerPath, joinPath(folder, fileList[j]));
                    if (judge) {
                        m_host.setSlotCaption(2, QFile::decodeName(fileList[k]));
                        if (!LoadPicSlot(2, innerPath))
                            fileList[k].clear();
                        else if (ComparePics())
                            moveDuplicate(fileList, j, k, folder, mover);
                    }
                    if (m_host.stopRequested())
                        return;
                }
            }
        }
        if (m_host.stopRequested())
            return;
    }
}

bool ScanEngine::sameLength(const QByteArray &path1, const QByteArray &path2) const
{
    const qint64 length1 = fileLength(path1);
    return length1 >= 0 && length1 == fileLength(path2);
}

void ScanEngine::moveDuplicate(std::vector<QByteArray> &fileList, size_t j, size_t k,
                               const QByteArray &folder, FileMover &mover)
{
    // The smaller file goes; on equal lengths, or when the outer file has
    // already gone, the inner one.
    size_t x = k;
    if (!fileList[j].isEmpty() &&
        fileLength(joinPath(folder, fileList[j])) < fileLength(joinPath(folder, fileList[k])))
        x = j;

    const FileMover::Result result = mover.move(fileList[x]);
    if (result.moved) {
        ++m_dupCount;
    } else {
        m_host.showErrorMessage(ScanMessages::moveFailure(
            displayPath(joinPath(folder, fileList[x])), result.stage, result.systemError));
        ++m_errCount;
    }
    fileList[x].clear();
}

void ScanEngine::showSummary(qint64 count)
{
    const float elapsed = float(double(m_timer.nsecsElapsed()) / 1e9);
    m_host.showMessage(ScanMessages::summary(count, m_dupCount, m_errCount, elapsed));
}
