// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/putbackcommand.h"

#include <QChar>
#include <QString>

namespace tovix {

namespace PutBackCommand {

namespace {

// The length of the UTF-8 sequence at i when it is one character that shows
// as itself: a letter, mark, number, punctuation, symbol or the plain space.
// 0 for anything else.
qsizetype visibleAt(const QByteArray &bytes, qsizetype i)
{
    const uchar lead = uchar(bytes.at(i));
    if (lead < 0x80)
        return lead >= 0x20 && lead < 0x7f ? 1 : 0;
    const qsizetype length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 0;
    const QByteArray sequence = bytes.mid(i, length);
    const QString text = QString::fromUtf8(sequence);
    // Overlong forms, surrogates and cut sequences decode to U+FFFD instead.
    if (length == 0 || sequence.size() != length || text.toUtf8() != sequence)
        return 0;
    switch (QChar::category(text.toUcs4().value(0))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space: // U+0020 is ASCII, above
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return 0;
    default:
        return length;
    }
}

} // namespace

QByteArray shellWord(const QByteArray &bytes)
{
    bool plain = true;
    for (qsizetype i = 0; i < bytes.size() && plain;) {
        const qsizetype length = visibleAt(bytes, i);
        plain = length > 0;
        i += length;
    }
    if (plain) {
        QByteArray quoted = bytes;
        quoted.replace('\'', "'\\''");
        return '\'' + quoted + '\'';
    }
    QByteArray word = "$'";
    for (qsizetype i = 0; i < bytes.size();) {
        const char c = bytes.at(i);
        const qsizetype length = visibleAt(bytes, i);
        if (c == '\'' || c == '\\') {
            word += '\\';
            word += c;
        } else if (length > 0) {
            word += bytes.mid(i, length);
            i += length;
            continue;
        } else {
            word += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        }
        ++i;
    }
    return word + '\'';
}

QByteArray command(const QByteArray &folder, qint64 run, const QByteArray &name)
{
    return "tovix restore --run " + QByteArray::number(run) + " -- " + shellWord(folder) + " " +
           shellWord(name);
}

QByteArray forMove(const QByteArray &folder, const ReviewModel::Row &row)
{
    if (row.state != MoveState::Held && row.state != MoveState::Unfinished)
        return {};
    return command(folder, row.run, row.move.name);
}

} // namespace PutBackCommand

} // namespace tovix
