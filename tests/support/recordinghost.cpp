// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/recordinghost.h"

#include <QCryptographicHash>

namespace tovix {

// Turns what a scan shows into lines of text in trace, the first word of each naming the kind of
// call. visibleTrace and statesAtBoxes read those lines back, so their wording and the parsing
// must change together. Pictures enter the trace as short hashes of their pixels.
QString imageFingerprint(const QImage &image)
{
    // One pixel format for all, so equal pixels hash alike whichever format the image came in.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < rgb.height(); ++y)
        hash.addData(
            QByteArrayView(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 4));
    return QString::fromLatin1(hash.result().toHex().left(12));
}

QStringList RecordingHost::visibleTrace() const
{
    QStringList visible;
    for (const QString &line : trace)
        if (line != QLatin1String("yield"))
            visible << line;
    return visible;
}

QStringList RecordingHost::statesAtBoxes() const
{
    QString shown[4]; // caption 1, canvas 1, caption 2, canvas 2
    QStringList states;
    auto state = [&] { return QStringList{shown[0], shown[1], shown[2], shown[3]}.join(" | "); };
    for (const QString &line : trace) {
        const QStringList words = line.split(' ');
        // Slots count from 1: "canvas 2 …" lands at (2 - 1) * 2 + 1 = 3. Section 2 onwards keeps
        // the spaces in a file name.
        if (words.size() >= 3 && (words[0] == "caption" || words[0] == "canvas"))
            shown[(words[1].toInt() - 1) * 2 + (words[0] == "canvas")] = line.section(' ', 2);
        else if (words[0] == "message" || words[0] == "error")
            states << state() + " || " + line;
    }
    // The end state is added even if no box was shown, so the list is never empty.
    states << state();
    return states;
}

void RecordingHost::showTrimmedFolder(const QByteArray &trimmed)
{
    folder = QFile::decodeName(trimmed);
    trace << QStringLiteral("folder ") + folder;
}

void RecordingHost::setSlotCaption(int slot, const QString &name)
{
    trace << QStringLiteral("caption %1 %2").arg(slot).arg(name);
}

void RecordingHost::showCanvas(int slot, const QImage &canvas)
{
    trace << QStringLiteral("canvas %1 %2").arg(slot).arg(imageFingerprint(canvas));
}

void RecordingHost::yieldToEvents()
{
    // Counted and traced before the callback, which sees yields == 1 at the first yield.
    ++yields;
    trace << QStringLiteral("yield");
    if (onYield)
        onYield(*this);
}

void RecordingHost::showMessage(const QString &text)
{
    messages << text;
    trace << QStringLiteral("message ") + text;
}

void RecordingHost::showErrorMessage(const QString &text)
{
    errors << text;
    trace << QStringLiteral("error ") + text;
}

} // namespace tovix
