// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/badpictures.h"

#include "pictures/pngchunks.h"
#include "tests/support/fixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

namespace tovix {

namespace BadPictures {

namespace {

void putLe(QByteArray &out, quint32 value, int bytes)
{
    // Lowest byte first: 310 (0x136) in 4 bytes becomes 36 01 00 00.
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

void setLe(QByteArray &out, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xFF);
}

// encodeGif writes: 6 bytes signature, 7 bytes screen descriptor, a 256-entry
// colour table, then the image descriptor.
constexpr int kGifTableAt = 13;
// 13 + 768 = 781. This holds only while the encoder writes a full table and puts no extension
// block before the descriptor.
constexpr int kGifDescriptorAt = kGifTableAt + 256 * 3;

// One marker segment of a JPEG: [begin, end), a scan's coded data included.
struct JpegSegment
{
    uchar marker;
    qsizetype begin;
    qsizetype end;
};

// The segments of a well-formed JPEG, as its writer put them.
QList<JpegSegment> jpegSegments(const QByteArray &jpeg)
{
    QList<JpegSegment> segments;
    qsizetype at = 0;
    while (at + 1 < jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        qsizetype end = at + 2;
        // The start and end markers stand alone; the other segments carry a big-endian length that
        // counts its own two bytes but not the marker. FF E0 00 10 therefore spans 2 + 16 = 18
        // bytes.
        if (marker != 0xD8 && marker != 0xD9 && end + 1 < jpeg.size())
            end += (uchar(jpeg[end]) << 8 | uchar(jpeg[end + 1]));
        if (marker == 0xDA) {
            // Coded data runs to the next marker that is neither stuffing nor a restart.
            while (end + 1 < jpeg.size() &&
                   !(uchar(jpeg[end]) == 0xFF && uchar(jpeg[end + 1]) != 0 &&
                     (uchar(jpeg[end + 1]) & 0xF8) != 0xD0))
                ++end;
        }
        // A length that points past the end of the file is clamped, so slices taken from a segment
        // stay inside the data.
        segments.append({marker, at, qMin(end, jpeg.size())});
        at = end;
    }
    return segments;
}

} // namespace

QByteArray bmp(const QImage &image, int bitsPerPixel, bool topDown)
{
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    const int bytesPerPixel = bitsPerPixel / 8;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored
    // in 16.
    const int stride = (rgb.width() * bytesPerPixel + 3) & ~3;
    const quint32 dataSize = quint32(stride) * quint32(rgb.height());

    QByteArray out("BM");
    putLe(out, 54 + dataSize, 4);
    putLe(out, 0, 4);
    // The pixels start at 54, after the 14-byte file header and the 40-byte info header whose size
    // follows.
    putLe(out, 54, 4);
    putLe(out, 40, 4);
    putLe(out, quint32(rgb.width()), 4);
    putLe(out, quint32(topDown ? -rgb.height() : rgb.height()), 4);
    putLe(out, 1, 2);
    putLe(out, quint32(bitsPerPixel), 2);
    putLe(out, 0, 4); // no compression
    putLe(out, dataSize, 4);
    putLe(out, 2835, 4);
    putLe(out, 2835, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    for (int row = 0; row < rgb.height(); ++row) {
        const int y = topDown ? row : rgb.height() - 1 - row;
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb px = rgb.pixel(x, y);
            out.append(char(qBlue(px)));
            out.append(char(qGreen(px)));
            out.append(char(qRed(px)));
            if (bytesPerPixel == 4)
                out.append(char(qAlpha(px)));
        }
        // The header's 54 bytes are subtracted because the padding counts from the start of the
        // pixel data, not of the file. Rows of 32 bits need none.
        while ((out.size() - 54) % 4 != 0)
            out.append('\0');
    }
    return out;
}

QByteArray gifFrames(const QList<QImage> &frames)
{
    // The first frame supplies the signature, screen descriptor and global table for the whole
    // file, so the list must not be empty.
    QByteArray out = Fixtures::encodeGif(frames.first());
    out.chop(1); // the trailer
    for (qsizetype i = 1; i < frames.size(); ++i) {
        const QByteArray single = Fixtures::encodeGif(frames.at(i));
        QByteArray descriptor = single.mid(kGifDescriptorAt, 10);
        // The last descriptor byte holds flags: 0x80 announces a local table and the low three
        // bits, 7, give its size as 2^(7 + 1) = 256. Without it the decoder would take the table
        // copied next for image data.
        descriptor[9] = char(0x87); // a local colour table of 256 entries
        out += descriptor;
        out += single.mid(kGifTableAt, 256 * 3);
        out += single.mid(kGifDescriptorAt + 10); // LZW data and the trailer
        out.chop(1);
    }
    out.append(';');
    return out;
}

QByteArray transparentGif(const QImage &image, QRgb transparent)
{
    const QByteArray plain = Fixtures::encodeGif(image);
    int index = -1;
    for (int i = 0; i < 256 && index < 0; ++i) {
        const int at = kGifTableAt + i * 3;
        // The alpha of the wanted colour is forced to opaque because qRgb gives alpha 255, so only
        // red, green and blue decide the match.
        if (qRgb(uchar(plain[at]), uchar(plain[at + 1]), uchar(plain[at + 2])) ==
            (transparent | 0xFF000000u))
            index = i;
    }
    Q_ASSERT(index >= 0);
    // Graphic control extension: the transparency flag and the colour index.
    QByteArray control("\x21\xF9\x04\x01\x00\x00", 6);
    control.append(char(index));
    control.append('\0');
    // The extension applies to the image that follows it, so it goes directly before the image
    // descriptor.
    return plain.left(kGifDescriptorAt) + control + plain.mid(kGifDescriptorAt);
}

QByteArray jpeg(const QImage &image, bool progressive, int exifOrientation, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    if (exifOrientation == 0)
        return bytes;
    // APP1 "Exif": a big-endian TIFF header and one IFD holding only the
    // orientation tag (0x0112, SHORT), put right after the start marker.
    QByteArray exif("\xFF\xE1\x00\x22"
                    "Exif\x00\x00"
                    "MM\x00\x2A\x00\x00\x00\x08"
                    "\x00\x01"
                    "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00"
                    "\x00\x00\x00\x00",
                    36);
    // The offset skips marker and length (4), "Exif" and its two zeros (6), the TIFF header (8),
    // the entry count (2) and 9 bytes of the entry. It lands on 29, the low byte of the big-endian
    // SHORT value.
    exif[4 + 6 + 8 + 2 + 9] = char(exifOrientation);
    return bytes.left(2) + exif + bytes.mid(2);
}

QByteArray withBmpSize(const QByteArray &bmp, qint32 width, qint32 height)
{
    QByteArray out = bmp;
    // Width and height follow the 14-byte file header and the 4-byte info header size. A negative
    // height keeps its bit pattern through the cast and so marks the rows as top-down.
    setLe(out, 18, quint32(width));
    setLe(out, 22, quint32(height));
    return out;
}

QByteArray withJpegSize(const QByteArray &jpeg, quint16 width, quint16 height)
{
    QByteArray out = jpeg;
    for (qsizetype at = 2; at + 9 < out.size(); ++at) {
        const uchar marker = uchar(out[at + 1]);
        // The first start-of-frame marker, baseline or progressive.
        if (uchar(out[at]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            // After the marker come a 2-byte length and 1 byte of precision, then the height
            // before the width, both big-endian. A height of 20000 (0x4E20) is stored as 4E 20.
            out[at + 5] = char(height >> 8);
            out[at + 6] = char(height & 0xFF);
            out[at + 7] = char(width >> 8);
            out[at + 8] = char(width & 0xFF);
            break;
        }
    }
    return out;
}

QByteArray progressiveBomb(quint16 width, quint16 height)
{
    return withJpegSize(jpeg(Fixtures::pattern(21, QSize(16, 16)), true), width, height);
}

QByteArray multiScanBomb(quint16 width, quint16 height)
{
    const QByteArray plain = jpeg(Fixtures::pattern(22, QSize(16, 16)));
    QByteArray out;
    for (const JpegSegment &s : jpegSegments(plain)) {
        if (s.marker != 0xDA) {
            out += plain.mid(s.begin, s.end - s.begin);
            continue;
        }
        // The scan header cut down to its first component: 0xFFDA, length 8,
        // one component with its table selectors, then Ss, Se, Ah/Al.
        const qsizetype components = uchar(plain[s.begin + 4]);
        // Marker (2), length (2), component count (1), two bytes per component and three closing
        // bytes: with three components the header takes 14 bytes, and the one written below takes
        // 10.
        const qsizetype headerEnd = s.begin + 2 + 6 + 2 * components;
        out += QByteArray("\xFF\xDA\x00\x08\x01", 5);
        out += plain.mid(s.begin + 5, 2);
        out += plain.mid(headerEnd - 3, 3);
        // The coded data is copied unchanged, although it was written for all the components of
        // the original scan.
        out += plain.mid(headerEnd, s.end - headerEnd);
    }
    return withJpegSize(out, width, height);
}

QByteArray scanBomb(int scans, quint16 width, quint16 height)
{
    const QByteArray progressive = progressiveBomb(width, height);
    const QList<JpegSegment> segments = jpegSegments(progressive);
    // The last scan with the Huffman tables written just before it.
    qsizetype lastScan = segments.size() - 1;
    while (lastScan > 0 && segments[lastScan].marker != 0xDA)
        --lastScan;
    qsizetype first = lastScan;
    // Tables directly before the scan belong to the repeated block, so each copy brings the
    // Huffman tables it is decoded with.
    while (first > 0 && segments[first - 1].marker == 0xC4)
        --first;
    int written = 0;
    for (const JpegSegment &s : segments)
        written += s.marker == 0xDA;
    // Cutting here drops the end marker, which has to come after the copies and is appended again
    // at the end.
    QByteArray out = progressive.left(segments[lastScan].end);
    const QByteArray repeated =
        progressive.mid(segments[first].begin, segments[lastScan].end - segments[first].begin);
    // Scans already present count towards the total: with 10 in the file, asking for 100 appends
    // 90 copies, and asking for 10 or fewer appends none.
    for (; written < scans; ++written)
        out += repeated;
    return out + QByteArray("\xFF\xD9", 2);
}

QByteArray withGifSize(const QByteArray &gif, quint16 screenWidth, quint16 screenHeight,
                       quint16 frameWidth, quint16 frameHeight)
{
    QByteArray out = gif;
    auto put16 = [&](int at, quint16 value) {
        out[at] = char(value & 0xFF);
        out[at + 1] = char(value >> 8);
    };
    put16(6, screenWidth);
    put16(8, screenHeight);
    // Fixtures::encodeGif writes its one frame right after a 256-entry table.
    put16(kGifDescriptorAt + 5, frameWidth);
    put16(kGifDescriptorAt + 7, frameHeight);
    return out;
}

QByteArray withPngSize(const QByteArray &png, quint32 width, quint32 height)
{
    return PngChunks::withSize(png, width, height);
}

QByteArray withWebpSize(const QByteArray &webp, quint32 width, quint32 height)
{
    QByteArray out = webp;
    const QByteArray first = webp.mid(12, 4);
    if (first == "VP8 ") {
        qToLittleEndian(quint16(width & 0x3fff), out.data() + 26);
        qToLittleEndian(quint16(height & 0x3fff), out.data() + 28);
    } else if (first == "VP8L") {
        const quint32 bits = qFromLittleEndian<quint32>(webp.constData() + 21);
        qToLittleEndian((bits & 0xf0000000u) | ((height - 1) & 0x3fff) << 14 |
                            ((width - 1) & 0x3fff),
                        out.data() + 21);
    } else if (first == "VP8X") {
        for (int i = 0; i < 3; ++i) {
            out[24 + i] = char(((width - 1) >> (8 * i)) & 0xff);
            out[27 + i] = char(((height - 1) >> (8 * i)) & 0xff);
        }
    }
    return out;
}

QByteArray withHeifSize(const QByteArray &heif, quint32 width, quint32 height)
{
    // Each "ispe" property: its box header, version and flags, then the sides.
    QByteArray out = heif;
    for (qsizetype at = out.indexOf("ispe"); at >= 0; at = out.indexOf("ispe", at + 4)) {
        qToBigEndian(width, out.data() + at + 8);
        qToBigEndian(height, out.data() + at + 12);
    }
    return out;
}

namespace {

QByteArray be32(quint32 v)
{
    char bytes[4];
    qToBigEndian(v, bytes);
    return QByteArray(bytes, 4);
}

QByteArray be16(quint16 v)
{
    char bytes[2];
    qToBigEndian(v, bytes);
    return QByteArray(bytes, 2);
}

QByteArray box(const char *type, const QByteArray &body)
{
    return be32(quint32(body.size() + 8)) + type + body;
}

QByteArray fullBox(const char *type, const QByteArray &body)
{
    return box(type, QByteArray(4, '\0') + body);
}

} // namespace

QByteArray heifGrid(int tiles, quint32 tileSide)
{
    // Item 1 the grid, derived from item 2 once for every tile.
    QByteArray references = be16(1) + be16(quint16(tiles));
    for (int i = 0; i < tiles; ++i)
        references += be16(2);
    const QByteArray items = fullBox(
        "iinf", be16(2) +
                    box("infe", QByteArray("\2\0\0\0", 4) + be16(1) + be16(0) + "grid" + '\0') +
                    box("infe", QByteArray("\2\0\0\0", 4) + be16(2) + be16(0) + "hvc1" + '\0'));
    // The grid's sides are property 1, the tile's 2.
    const QByteArray sides =
        fullBox("ispe", be32(512) + be32(512)) + fullBox("ispe", be32(tileSide) + be32(tileSide));
    const QByteArray owners =
        be32(2) + be16(1) + QByteArray("\1\x81", 2) + be16(2) + QByteArray("\1\x82", 2);
    const QByteArray properties = box("iprp", box("ipco", sides) + fullBox("ipma", owners));
    const QByteArray meta =
        fullBox("meta", fullBox("hdlr", QByteArray(4, '\0') + "pict" + QByteArray(13, '\0')) +
                            fullBox("pitm", be16(1)) + items +
                            fullBox("iref", box("dimg", references)) + properties);
    return box("ftyp", QByteArray("heic") + be32(0) + "mif1heic") + meta;
}

namespace {

// Bits written first to last, as a NAL unit's payload holds them.
class BitWriter
{
public:
    void put(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void golomb(quint32 value)
    {
        const quint64 coded = quint64(value) + 1;
        int length = 0;
        while ((coded >> length) > 1)
            ++length;
        put(0, length);
        for (int i = length; i >= 0; --i)
            bit(int((coded >> i) & 1));
    }
    // The stop bit and zeros to the byte's end, with the emulation
    // prevention bytes a payload needs (0x03 after two zero bytes).
    QByteArray bytes()
    {
        bit(1);
        while (m_count % 8)
            bit(0);
        QByteArray out;
        int zeros = 0;
        for (const char c : m_bytes) {
            if (zeros >= 2 && uchar(c) <= 3) {
                out.append('\3');
                zeros = 0;
            }
            out.append(c);
            zeros = c == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(int b)
    {
        if (m_count % 8 == 0)
            m_bytes.append('\0');
        if (b)
            m_bytes.back() = char(m_bytes.back() | (0x80 >> (m_count % 8)));
        ++m_count;
    }
    QByteArray m_bytes;
    int m_count = 0;
};

// A sequence parameter set of one layer, 4:2:0, whose picture is width ×
// height; nothing after the sizes, which is as far as a size is read.
QByteArray sequenceParameterSet(quint32 width, quint32 height)
{
    BitWriter w;
    w.put(0, 4); // video parameter set 0
    w.put(0, 3); // one sub-layer
    w.put(1, 1);
    w.put(0, 32); // profile, tier, level: 96 bits
    w.put(0, 32);
    w.put(0, 32);
    w.golomb(0); // set 0
    w.golomb(1); // 4:2:0
    w.golomb(width);
    w.golomb(height);
    return QByteArray("\x42\x01", 2) + w.bytes(); // NAL type 33
}

} // namespace

QByteArray heifSequenceClaiming(quint32 width, quint32 height, bool inImageData)
{
    const QByteArray set = sequenceParameterSet(width, height);
    // The decoder configuration: 21 bytes of profile and format, 4-byte NAL
    // lengths, then its arrays: one of sequence parameter sets, or none.
    QByteArray configuration = QByteArray(21, '\0') + '\3';
    if (inImageData)
        configuration += '\0';
    else
        configuration += QByteArray("\1\x21\0\1", 4) + be16(quint16(set.size())) + set;
    const QByteArray data = be32(quint32(set.size())) + set;
    const QByteArray items =
        fullBox("iinf", be16(1) + box("infe", QByteArray("\2\0\0\0", 4) + be16(1) + be16(0) +
                                                  "hvc1" + '\0'));
    // Version 1: each item's construction method; item 1's one extent is the
    // whole of the idat box's data.
    const QByteArray locations =
        box("iloc", QByteArray("\1\0\0\0\x44\0", 6) + be16(1) + be16(1) + be16(1) + be16(0) +
                        be16(1) + be32(0) + be32(quint32(data.size())));
    const QByteArray properties =
        box("iprp", box("ipco", fullBox("ispe", be32(64) + be32(64)) + box("hvcC", configuration)) +
                        fullBox("ipma", be32(1) + be16(1) + QByteArray("\2\x81\x82", 3)));
    const QByteArray meta = fullBox(
        "meta", fullBox("hdlr", QByteArray(4, '\0') + "pict" + QByteArray(13, '\0')) +
                    fullBox("pitm", be16(1)) + items + locations + box("idat", data) + properties);
    return box("ftyp", QByteArray("heic") + be32(0) + "mif1heic") + meta;
}

QByteArray truncated(const QByteArray &content, double fraction)
{
    // The length is rounded down: half of 101 bytes keeps 50.
    return content.left(qsizetype(double(content.size()) * fraction));
}

} // namespace BadPictures

} // namespace tovix
