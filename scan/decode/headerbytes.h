// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <algorithm>
#include <climits>

namespace tovix {

// Reading the numbers of picture headers, for PictureHeader's readers. Every
// caller checks that the bytes it reads are there.
namespace HeaderBytes {

inline uint be16(const QByteArray &b, qsizetype at)
{
    return uint(uchar(b[at])) << 8 | uchar(b[at + 1]);
}

inline quint32 be32(const QByteArray &b, qsizetype at)
{
    return quint32(be16(b, at)) << 16 | be16(b, at + 2);
}

inline uint le16(const QByteArray &b, qsizetype at)
{
    return uint(uchar(b[at])) | uint(uchar(b[at + 1])) << 8;
}

inline quint32 le24(const QByteArray &b, qsizetype at)
{
    return quint32(le16(b, at)) | quint32(uchar(b[at + 2])) << 16;
}

inline qint32 le32(const QByteArray &b, qsizetype at)
{
    return qint32(quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16);
}

// A big-endian number of 0 to 8 bytes, as ISO base media files size their fields.
inline quint64 beN(const QByteArray &b, qsizetype at, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | uchar(b[at + i]);
    return value;
}

inline int clampedSide(qint64 side)
{
    return int(std::min<qint64>(side, INT_MAX));
}

// ISO base media boxes between `at` and `end`: a 32-bit size and a type,
// a 64-bit size after a size of 1, a size of 0 meaning the rest. A box whose
// size does not fit ends the walk. Visit gets the type, the body's start and
// the box's end.
template <typename Visit>
void walkBoxes(const QByteArray &b, qsizetype at, qsizetype end, Visit visit)
{
    while (at + 8 <= end) {
        quint64 size = be32(b, at);
        const QByteArray type = b.mid(at + 4, 4);
        qsizetype body = at + 8;
        if (size == 1) {
            if (at + 16 > end)
                return;
            size = beN(b, at + 8, 8);
            body = at + 16;
        } else if (size == 0) {
            size = quint64(end - at);
        }
        if (size < quint64(body - at) || size > quint64(end - at))
            return;
        visit(type, body, at + qsizetype(size));
        at += qsizetype(size);
    }
}

} // namespace HeaderBytes

} // namespace tovix
