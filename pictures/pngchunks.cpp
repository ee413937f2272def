// SPDX-License-Identifier: GPL-3.0-or-later
#include "pictures/pngchunks.h"

#include <QtEndian>

#include <array>

namespace tovix {

namespace {

quint32 crc32Of(const QByteArray &bytes)
{
    // Built once, on the first call: each entry is the CRC step for one byte value, worked low bit
    // first.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // PNG's CRC starts from all ones and is inverted at the end; without both, readers would find
    // a mismatch.
    quint32 c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ uchar(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

QByteArray be32(quint32 v)
{
    char bytes[4];
    qToBigEndian(v, bytes);
    return QByteArray(bytes, 4);
}

} // namespace

namespace PngChunks {

QByteArray chunk(const char *type, const QByteArray &data)
{
    // The type must be a four-letter string. The length counts the data alone, so an empty IEND
    // has length 0 but a CRC over its four letters.
    const QByteArray typed = QByteArray(type) + data;
    return be32(quint32(data.size())) + typed + be32(crc32Of(typed));
}

QByteArray withSize(const QByteArray &png, quint32 width, quint32 height)
{
    // The header chunk comes first, after the 8-byte signature: 13 bytes of data.
    QByteArray header = png.mid(16, 13);
    header.replace(0, 8, be32(width) + be32(height));
    QByteArray out = png;
    // 25 bytes are the whole header chunk: 4 of length, 4 of type, 13 of data and 4 of CRC.
    out.replace(8, 25, chunk("IHDR", header));
    return out;
}

} // namespace PngChunks

} // namespace tovix
