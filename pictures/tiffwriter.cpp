// SPDX-License-Identifier: GPL-3.0-or-later
#include "pictures/tiffwriter.h"

#include <QtEndian>

namespace tovix {

namespace {

void put16(QByteArray &b, quint16 v)
{
    char bytes[2];
    qToLittleEndian(v, bytes);
    b.append(bytes, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char bytes[4];
    qToLittleEndian(v, bytes);
    b.append(bytes, 4);
}

// TIFF's type codes: a SHORT takes two bytes, a LONG four.
constexpr quint16 kShort = 3;
constexpr quint16 kLong = 4;

struct Entry
{
    quint16 tag;
    quint16 type;
    quint32 count;
    quint32 value; // or the offset of the values
};

// What a page's directory holds, with its length in the file.
QList<Entry> entriesOf(const QImage &page, bool alpha, quint32 bitsAt, quint32 dataAt)
{
    const quint32 samples = alpha ? 4 : 3;
    // TIFF wants the entries in ascending tag order, so the alpha entry, 338, is appended last.
    // Three or four SHORTs do not fit an entry's four value bytes, which is why 258 holds an
    // offset instead.
    QList<Entry> entries{
        {256, kLong, 1, quint32(page.width())},
        {257, kLong, 1, quint32(page.height())},
        {258, kShort, samples, bitsAt},
        {259, kShort, 1, 1}, // no compression
        {262, kShort, 1, 2}, // RGB
        {273, kLong, 1, dataAt},
        {277, kShort, 1, samples},
        {278, kLong, 1, quint32(page.height())},
        {279, kLong, 1, quint32(page.width()) * quint32(page.height()) * samples},
        {284, kShort, 1, 1}, // samples interleaved
    };
    if (alpha)
        entries.append({338, kShort, 1, 2}); // unassociated alpha
    return entries;
}

quint32 directoryBytes(int entries)
{
    // A 2-byte count, 12 bytes an entry and the 4-byte link to the next directory: 126 bytes for
    // 10 entries, 138 for 11.
    return 2 + 12 * quint32(entries) + 4;
}

} // namespace

namespace TiffWriter {

// Works in two rounds: the first only adds up positions, because directories point forward to data
// not yet written; the second writes in exactly that order. A change to the size of anything
// written has to be made in both.
QByteArray encode(const QList<QImage> &pages)
{
    // Where each page's directory, bits-per-sample values and pixels go.
    QList<quint32> directoryAt;
    QList<quint32> dataAt;
    quint32 at = 8;
    for (const QImage &page : pages) {
        // Must equal the number of entries that entriesOf returns, or every later offset is wrong.
        const int entries = page.hasAlphaChannel() ? 11 : 10;
        directoryAt.append(at);
        // For a single RGB page the directory is at 8, its bits-per-sample values at 134 and its
        // pixels at 142.
        at += directoryBytes(entries) + 8; // four SHORTs of bits per sample
    }
    for (const QImage &page : pages) {
        dataAt.append(at);
        at += quint32(page.width()) * quint32(page.height()) * (page.hasAlphaChannel() ? 4 : 3);
    }

    QByteArray b("II");
    put16(b, 42);
    put32(b, pages.isEmpty() ? 0 : directoryAt.first());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QImage &page = pages.at(i);
        const bool alpha = page.hasAlphaChannel();
        const QList<Entry> entries = entriesOf(
            page, alpha, directoryAt.at(i) + directoryBytes(alpha ? 11 : 10), dataAt.at(i));
        put16(b, quint16(entries.size()));
        for (const Entry &e : entries) {
            put16(b, e.tag);
            put16(b, e.type);
            put32(b, e.count);
            // A lone SHORT fills the first two bytes of the value field and zeros fill the rest.
            // Other entries use all four bytes, as a number or an offset.
            if (e.type == kShort && e.count == 1) {
                put16(b, quint16(e.value));
                put16(b, 0);
            } else {
                put32(b, e.value);
            }
        }
        // Links the pages into a chain; 0 marks the last one.
        put32(b, i + 1 < pages.size() ? directoryAt.at(i + 1) : 0);
        // Four values are written even for RGB, whose entry counts three, so that each page takes
        // the 8 bytes reserved above.
        for (int s = 0; s < 4; ++s)
            put16(b, 8);
    }
    for (const QImage &page : pages) {
        const bool alpha = page.hasAlphaChannel();
        const QImage rows =
            page.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // Rows are written without QImage's padding, since the offsets and strip lengths count
        // only width times samples.
        for (int y = 0; y < rows.height(); ++y)
            b.append(reinterpret_cast<const char *>(rows.constScanLine(y)),
                     qsizetype(rows.width()) * (alpha ? 4 : 3));
    }
    return b;
}

QByteArray withSize(const QByteArray &tiff, quint32 width, quint32 height)
{
    // Read byte by byte: the files are this writer's own, little-endian.
    QByteArray b = tiff;
    // Goes from the highest byte down, so the bytes 2C 01 are read as 1, then as 256 + 44 = 300.
    const auto number = [&](qsizetype at, int bytes) {
        quint32 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | uchar(b.at(at + i));
        return value;
    };
    // Hides the file's appending put32: this one overwrites four bytes in place, so the size and
    // all offsets stay as they are.
    const auto put32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(value >> (8 * i));
    };
    if (b.size() < 8)
        return b;
    const qsizetype directory = number(4, 4);
    if (directory + 2 > b.size())
        return b;
    const quint32 entries = number(directory, 2);
    // Stops before an entry that is not wholly inside the data, so a file cut off within its
    // directory is patched as far as it goes. Links to later directories are not followed.
    for (quint32 i = 0; i < entries && directory + 2 + 12 * qsizetype(i + 1) <= b.size(); ++i) {
        const qsizetype entry = directory + 2 + 12 * qsizetype(i);
        const quint32 tag = number(entry, 2);
        // The value is 8 bytes into an entry, behind tag, type and count. This writer stores both
        // sizes as LONG, so all four bytes can be replaced.
        if (tag == 256)
            put32(entry + 8, width);
        else if (tag == 257)
            put32(entry + 8, height);
    }
    return b;
}

} // namespace TiffWriter

} // namespace tovix
