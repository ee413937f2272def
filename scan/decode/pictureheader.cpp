// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/pictureheader.h"

#include "scan/decode/headerbytes.h"

#include <QList>

#include <algorithm>
#include <climits>
#include <cstring>

namespace tovix {

namespace {

using namespace HeaderBytes;

// What a sample of so many bits becomes in the picture Qt decodes it to:
// 8-bit channels, 16-bit ones, or floating point.
int bytesPerPixelOf(qint64 bitsPerSample)
{
    return bitsPerSample <= 8 ? 4 : bitsPerSample <= 16 ? 8 : 16;
}

bool isStartOfFrame(uchar marker)
{
    // C0 to CF, less DHT (C4), JPG (C8) and DAC (CC).
    return (marker & 0xF0) == 0xC0 && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressive(uchar marker)
{
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

struct Component
{
    int h = 1;
    int v = 1;
};

// libjpeg's whole-image coefficient arrays: per component, its blocks across
// and down (rounded up to whole sampling units), 64 coefficients of 2 bytes.
qint64 wholeImageCoefficientBytes(qint64 width, qint64 height, const QList<Component> &components)
{
    int hMax = 1;
    int vMax = 1;
    for (const Component &c : components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    qint64 total = 0;
    for (const Component &c : components) {
        const qint64 across = (width * c.h + 8 * hMax - 1) / (8 * hMax);
        const qint64 down = (height * c.v + 8 * vMax - 1) / (8 * vMax);
        const qint64 blocks = (across + c.h - 1) / c.h * c.h * ((down + c.v - 1) / c.v * c.v);
        total += blocks * 64 * 2;
    }
    return total;
}

} // namespace

// Where a scan's coded data ends: the first 0xFF from `at` on that starts a
// marker other than a stuffed byte, a restart or a fill byte; n − 1 when none does.
// The data is most of the file, so the search jumps from 0xFF to 0xFF.
static qsizetype endOfScanData(const QByteArray &b, qsizetype at)
{
    const qsizetype n = b.size();
    const char *data = b.constData();
    while (at + 1 < n) {
        const void *ff = std::memchr(data + at, 0xFF, size_t(n - 1 - at));
        if (!ff)
            return n - 1;
        at = static_cast<const char *>(ff) - data;
        const uchar next = uchar(data[at + 1]);
        if (next != 0x00 && (next < 0xD0 || next > 0xD7) && next != 0xFF)
            return at;
        ++at;
    }
    return at;
}

PictureHeader PictureHeader::readJpeg(const QByteArray &b)
{
    // A walk over the marker segments as libjpeg makes it: bytes between
    // segments are skipped, a scan's coded data runs to the next marker that is
    // neither a stuffed 0xFF nor a restart, and the end-of-image marker ends it.
    PictureHeader header;
    bool sawFrame = false;
    bool sawScan = false;
    uchar frameMarker = 0;
    QList<Component> components;
    qint64 width = 0;
    qint64 height = 0;
    const qsizetype n = b.size();
    qsizetype at = 2;
    while (at + 1 < n) {
        if (uchar(b[at]) != 0xFF) {
            ++at;
            continue;
        }
        const uchar marker = uchar(b[at + 1]);
        if (marker == 0xFF) { // fill byte before a marker
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0xD9)
            break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length follows
        if (at + 1 >= n)
            break;
        // libjpeg skips a length below 2 as an empty segment, or refuses the file.
        const qsizetype length = std::max<qsizetype>(2, be16(b, at));
        const qsizetype body = at + 2;
        const qsizetype end = std::min(n, at + length);
        if (isStartOfFrame(marker) && !sawFrame && body + 6 <= end) {
            sawFrame = true;
            frameMarker = marker;
            height = be16(b, body + 1);
            width = be16(b, body + 3);
            const int count = uchar(b[body + 5]);
            for (int i = 0; i < count && body + 6 + 3 * i + 2 < end; ++i) {
                const uchar sampling = uchar(b[body + 6 + 3 * i + 1]);
                // libjpeg refuses factors outside 1..4; counted as 1 they never
                // make the estimate smaller than what it would allocate.
                const auto factor = [](int f) { return f >= 1 && f <= 4 ? f : 1; };
                components.append({factor(sampling >> 4), factor(sampling & 0x0F)});
            }
        }
        at = end;
        if (marker == 0xDA) {
            if (!sawScan && body < end) {
                sawScan = true;
                header.buffersWholeImage =
                    isProgressive(frameMarker) || int(uchar(b[body])) < components.size();
            }
            ++header.scans;
            at = endOfScanData(b, at);
        }
    }
    if (!sawFrame)
        return header;
    header.valid = true;
    header.size = QSize(int(width), int(height));
    // More than one scan is counted as buffered too, whatever libjpeg would
    // make of it: the bound errs on the side of refusing.
    if (isProgressive(frameMarker) || header.scans > 1)
        header.buffersWholeImage = true;
    if (header.buffersWholeImage)
        header.coefficientBytes = wholeImageCoefficientBytes(width, height, components);
    return header;
}

PictureHeader PictureHeader::readGif(const QByteArray &b)
{
    // Signature (6), logical screen (7), global colour table, then blocks up
    // to the first image descriptor.
    PictureHeader header;
    if (b.size() < 13)
        return header;
    qint64 width = le16(b, 6);
    qint64 height = le16(b, 8);
    qsizetype at = 13;
    if (uchar(b[10]) & 0x80)
        at += 3 * (qsizetype(2) << (uchar(b[10]) & 0x07));
    while (at < b.size()) {
        const uchar block = uchar(b[at]);
        if (block == 0x2C) {
            if (at + 9 < b.size()) {
                width = std::max<qint64>(width, le16(b, at + 1) + qint64(le16(b, at + 5)));
                height = std::max<qint64>(height, le16(b, at + 3) + qint64(le16(b, at + 7)));
            }
            break;
        }
        if (block != 0x21)
            break;
        // An extension: its label, then data sub-blocks up to an empty one.
        at += 2;
        while (at < b.size() && uchar(b[at]) != 0)
            at += 1 + uchar(b[at]);
        ++at;
    }
    header.valid = true;
    header.size =
        QSize(int(std::min<qint64>(width, INT_MAX)), int(std::min<qint64>(height, INT_MAX)));
    return header;
}

PictureHeader PictureHeader::readBmp(const QByteArray &b)
{
    // File header (14), then the info header: OS/2's 12-byte one with 16-bit
    // sides, or Windows' 40 bytes and more with 32-bit ones, a negative
    // height meaning rows stored top-down.
    PictureHeader header;
    if (b.size() < 26)
        return header;
    const qint32 infoSize = le32(b, 14);
    qint64 width = 0;
    qint64 height = 0;
    if (infoSize == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
    } else {
        width = le32(b, 18);
        height = le32(b, 22);
    }
    header.valid = true;
    const auto side = [](qint64 s) { return int(std::min<qint64>(qAbs(s), INT_MAX)); };
    header.size = QSize(side(width), side(height));
    return header;
}

PictureHeader PictureHeader::readPng(const QByteArray &b)
{
    // The signature, then the header chunk: its length, "IHDR", the sides
    // and the bit depth.
    PictureHeader header;
    if (b.size() < 26 || !b.startsWith("\x89PNG\r\n\x1a\n") || b.mid(12, 4) != "IHDR")
        return header;
    header.valid = true;
    header.size = QSize(clampedSide(be32(b, 16)), clampedSide(be32(b, 20)));
    header.bytesPerPixel = bytesPerPixelOf(uchar(b[24]));
    return header;
}

PictureHeader PictureHeader::readWebp(const QByteArray &b)
{
    // "RIFF", its length, "WEBP", then the first chunk: a lossy frame (its
    // 14-bit sides after the start code), a lossless one (its sides less one,
    // 14 bits each) or the extended header (the canvas, 24 bits a side).
    PictureHeader header;
    if (b.size() < 30 || !b.startsWith("RIFF") || b.mid(8, 4) != "WEBP")
        return header;
    const QByteArray chunk = b.mid(12, 4);
    if (chunk == "VP8 ") {
        if (uchar(b[23]) != 0x9d || uchar(b[24]) != 0x01 || uchar(b[25]) != 0x2a)
            return header;
        header.size = QSize(int(le16(b, 26) & 0x3fff), int(le16(b, 28) & 0x3fff));
    } else if (chunk == "VP8L") {
        if (uchar(b[20]) != 0x2f)
            return header;
        const quint32 bits = quint32(le32(b, 21));
        header.size = QSize(int(bits & 0x3fff) + 1, int((bits >> 14) & 0x3fff) + 1);
    } else if (chunk == "VP8X") {
        header.animated = (uchar(b[20]) & 0x02) != 0;
        header.size = QSize(int(le24(b, 24)) + 1, int(le24(b, 27)) + 1);
        if (header.animated)
            header.bytesPerPixel = 8;
    } else {
        return header;
    }
    header.valid = true;
    return header;
}

PictureHeader PictureHeader::readTiff(const QByteArray &b)
{
    // The byte order, 42 and the offset of the first directory, whose
    // entries give the first page's sides, its bits per sample and its tiles:
    // the page Qt's reader decodes.
    PictureHeader header;
    const qsizetype n = b.size();
    if (n < 8)
        return header;
    const bool little = b.startsWith("II");
    if (!little && !b.startsWith("MM"))
        return header;
    const auto u16 = [&](qsizetype at) { return little ? le16(b, at) : be16(b, at); };
    const auto u32 = [&](qsizetype at) { return little ? quint32(le32(b, at)) : be32(b, at); };
    if (u16(2) != 42)
        return header;
    const qint64 directory = u32(4);
    if (directory < 8 || directory + 2 > n)
        return header;
    qint64 width = -1;
    qint64 height = -1;
    qint64 bits = 1;
    qint64 tileWidth = 0;
    qint64 tileHeight = 0;
    const qsizetype entries = u16(directory);
    for (qsizetype i = 0; i < entries; ++i) {
        const qsizetype at = directory + 2 + 12 * i;
        if (at + 12 > n)
            break;
        const uint type = u16(at + 2);
        if (type != 3 && type != 4) // SHORT or LONG
            continue;
        const quint32 count = u32(at + 4);
        qsizetype valueAt = at + 8;
        // More values than the entry holds: they are elsewhere, the first
        // one is all that is read.
        if (qint64(count) * (type == 3 ? 2 : 4) > 4) {
            valueAt = u32(at + 8);
            if (valueAt + 4 > n)
                continue;
        }
        const qint64 value = type == 3 ? u16(valueAt) : u32(valueAt);
        switch (u16(at)) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 258:
            bits = value;
            break;
        case 322:
            tileWidth = value;
            break;
        case 323:
            tileHeight = value;
            break;
        }
    }
    if (width < 0 || height < 0)
        return header;
    header.valid = true;
    header.size = QSize(clampedSide(width), clampedSide(height));
    header.bytesPerPixel = bytesPerPixelOf(bits);
    if (tileWidth > 0 || tileHeight > 0)
        header.tile = QSize(clampedSide(tileWidth), clampedSide(tileHeight));
    return header;
}

PictureHeader PictureHeader::read(const QByteArray &content, const QByteArray &format)
{
    if (format == "jpeg")
        return readJpeg(content);
    if (format == "gif")
        return readGif(content);
    if (format == "bmp")
        return readBmp(content);
    if (format == "png")
        return readPng(content);
    if (format == "webp")
        return readWebp(content);
    if (format == "tiff")
        return readTiff(content);
    return {};
}

} // namespace tovix
