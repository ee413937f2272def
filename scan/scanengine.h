#pragma once

#include "filesystem.h"
#include "picslots.h"
#include "picturedecoder.h"
#include "scanhost.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <vector>

class FileMover;

// The engine of a scan run. The window's Start handler reads the timer with
// startTimer(), opens its bracket, calls performRun(), and closes the bracket.
// Everything the user sees goes through the ScanHost; all file access goes
// through the FileSystem seam.
class ScanEngine
{
public:
    explicit ScanEngine(ScanHost &host, FileSystem &fs = FileSystem::real());

    // The first step of a run, before the window locks itself. Monotonic, so a
    // run across midnight still shows its true duration.
    void startTimer();
    // Everything from zeroing the counters to the summary message.
    void performRun();

    // Decodes the file into the slot's holder, stretches the holder onto the
    // canvas and yields to the window. False after a reported failure.
    bool LoadPicSlot(int slot, const QByteArray &path);
    // Judges the two canvases with the window's current settings.
    bool ComparePics() const;

    qint64 DupCount() const { return m_dupCount; }
    qint64 ErrCount() const { return m_errCount; }

    PicSlots &picSlots() { return m_slots; }
    const PicSlots &picSlots() const { return m_slots; }

private:
    void runComparisons(std::vector<QByteArray> &fileList, const QByteArray &folder,
                        FileMover &mover);
    void moveDuplicate(std::vector<QByteArray> &fileList, size_t j, size_t k,
                       const QByteArray &folder, FileMover &mover);
    qint64 fileLength(const QByteArray &path) const;
    bool sameLength(const QByteArray &path1, const QByteArray &path2) const;
    void showSummary(qint64 count);

    ScanHost &m_host;
    FileSystem &m_fs;
    PictureDecoder m_decoder;
    PicSlots m_slots;
    QElapsedTimer m_timer;
    qint64 m_dupCount = 0;
    qint64 m_errCount = 0;
};
