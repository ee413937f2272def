// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/clitext.h"

#include "scan/decode/picturedecoder.h"

namespace tovix {

namespace CliText {

// Takes a plain number, so one that matches no DecodeFailure value is possible and gets the
// default text.
QByteArray loadReason(int number)
{
    switch (number) {
    case DecodeFailure::DeviceIo:
        return "reading it failed part-way";
    case DecodeFailure::CannotAccess:
        return "cannot open it: missing, unreadable or not a plain file";
    case DecodeFailure::InvalidPicture:
        return "not a picture Tovix can read";
    case DecodeFailure::CannotProcess:
        return "too large or too slow to decode, or nothing to draw";
    default:
        return "an unexpected error";
    }
}

// Says which step failed, without the cause; the reason function of tovix apply adds a colon and
// the errno text. The result is empty only for a value outside the listed stages.
QByteArray moveReason(MoveStage stage)
{
    switch (stage) {
    case MoveStage::Move:
        return "it could not be moved into Tovix_Temp";
    case MoveStage::Copy:
        return "the copy into Tovix_Temp failed";
    case MoveStage::Flush:
        return "the copy into Tovix_Temp could not be written to the disk";
    case MoveStage::Name:
        return "it could not be named in Tovix_Temp";
    case MoveStage::DeleteSource:
        return "the original could not be removed";
    case MoveStage::SourceChanged:
        return "another program saved over it during the move";
    case MoveStage::SourceVanished:
        return "it went from the folder during the move";
    }
    return {};
}

// Units are steps of 1024, and a negative length means that the size is not known. 5,000,000 bytes
// become 4882.8 KB, then 4.77 MB, and are shown as "4.8 MB".
QByteArray sizeText(qint64 bytes)
{
    if (bytes < 0)
        return "size unknown";
    if (bytes < 1024)
        return QByteArray::number(bytes) + " B";
    double value = double(bytes) / 1024.0;
    const char *unit = "KB";
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "MB";
    }
    // Tests the value already divided above, so a large size passes through both steps:
    // 3,221,225,472 bytes are 3,145,728 KB, then 3072 MB, then "3.0 GB". GB is the last unit, and
    // larger sizes stay in it.
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "GB";
    }
    // Three figures at most: "75.8 KB", "227 KB".
    return QByteArray::number(value, 'f', value < 100.0 ? 1 : 0) + ' ' + unit;
}

// Empty when the size is unset or either side is 0, so a caller can test the text to leave it out.
QByteArray pixelsText(QSize size)
{
    if (!size.isValid() || size.isEmpty())
        return {};
    return QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
}

// With an exact match the three numbers are left out of the text altogether.
QByteArray settingsText(const CompareSettings &settings)
{
    if (settings.exactMatch())
        return "exact match only";
    return "tolerance " + QByteArray::number(settings.tolerance) + ", threshold " +
           QByteArray::number(settings.threshold) + ", step " + QByteArray::number(settings.step);
}

// The moved and error counts are given only for a run that has ended. A stopped run counts as
// ended and reads like "120 picture files, 8 moved, 1 errors, stopped".
QByteArray runCounts(const JournalFormat::Run &run)
{
    QByteArray text = QByteArray::number(run.files) + " picture files";
    if (run.ended)
        text += ", " + QByteArray::number(run.moved) + " moved, " + QByteArray::number(run.errors) +
                " errors" + (run.stopped ? ", stopped" : "");
    else
        text += ", ended before its summary";
    return text;
}

} // namespace CliText

} // namespace tovix
