// SPDX-License-Identifier: GPL-3.0-or-later
#include "pictures/gifencoder.h"

namespace tovix {

namespace {

// GIF's LZW, the simple way: every pixel a literal code, and a clear code
// often enough that the code width never grows past 9 bits.
QByteArray lzwLiterals(const QImage &indexed)
{
    QByteArray out;
    quint32 bits = 0;
    int bitCount = 0;
    // Packs 9-bit codes from the low bit upwards. The first clear code, 256, gives the byte 00 and
    // leaves a single 1 bit; a literal 5 is then shifted by one, making 0B. At most 7 bits wait
    // between calls.
    auto put = [&](int code) {
        bits |= quint32(code) << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    const int clear = 256;
    const int end = 257;
    int sinceClear = 0;
    put(clear);
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            // A decoder adds a table entry for each literal but the first after a clear. After 254
            // literals it has filled 258 to 510, just short of the point where codes widen to 10
            // bits.
            if (sinceClear == 254) {
                put(clear);
                sinceClear = 0;
            }
            put(line[x]);
            ++sinceClear;
        }
    }
    put(end);
    // The last partial byte is padded with zero bits at its high end.
    if (bitCount > 0)
        out.append(char(bits & 0xFF));
    return out;
}

void putShort(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

} // namespace

QByteArray GifEncoder::encode(const QImage &image)
{
    // A pixel of an indexed image is its palette index, which serves directly as the literal code.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    return container(indexed.size(), indexed.colorTable(), lzwLiterals(indexed));
}

QByteArray GifEncoder::container(QSize size, QList<QRgb> palette, const QByteArray &lzwData)
{
    // The flags byte below promises exactly 256 entries, so the table must have that length
    // whatever the palette's.
    palette.resize(256, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    putShort(out, size.width());
    putShort(out, size.height());
    out.append(char(0xF7)); // global colour table of 256 entries
    out.append(char(0));
    out.append(char(0));
    for (QRgb colour : palette) {
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    out.append(',');
    putShort(out, 0);
    putShort(out, 0);
    putShort(out, size.width());
    putShort(out, size.height());
    out.append(char(0));
    // This makes 256 the clear code, 257 the end code and 9 bits the first width, which
    // lzwLiterals relies on.
    out.append(char(8)); // minimum code size
    // A sub-block's length is one byte, so 600 bytes are cut into 255, 255 and 90. The zero length
    // after the loop ends the data.
    for (qsizetype at = 0; at < lzwData.size(); at += 255) {
        const QByteArray block = lzwData.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append(char(0));
    out.append(';');
    return out;
}

} // namespace tovix
