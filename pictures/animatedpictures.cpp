// SPDX-License-Identifier: GPL-3.0-or-later
#include "pictures/animatedpictures.h"

#include "pictures/pngchunks.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <webp/encode.h>
#include <webp/mux.h>

namespace tovix {

namespace {

// PNG integers go high byte first, so 100 is written as 00 00 00 64.
QByteArray be32(quint32 v)
{
    char bytes[4];
    qToBigEndian(v, bytes);
    return QByteArray(bytes, 4);
}

struct PngParts
{
    QByteArray header; // IHDR's data
    QByteArray pixels; // every IDAT's data, joined
};

// Qt's own PNG writer does the filtering and compression; walking the file it makes then picks out
// the two parts an animation reuses. Chunks of other types are dropped.
PngParts partsOf(const QImage &frame)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(frame);
    PngParts chunks;
    // The walk starts behind the 8-byte signature. Each chunk has 12 bytes around its data
    // (length, type, CRC), so an IHDR with 13 bytes of data moves it from 8 to 33.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IHDR")
            chunks.header = png.mid(at + 8, length);
        else if (type == "IDAT")
            chunks.pixels += png.mid(at + 8, length);
        at += 12 + length;
    }
    return chunks;
}

// A frame control chunk's data: the whole canvas, a tenth of a second.
QByteArray frameControl(quint32 sequence, QSize size)
{
    // After the size come the x and y offsets, both 0. The last six bytes are the delay as a
    // fraction, 1 over 10, then the disposal and blend modes, both 0. The explicit length 6 is
    // needed because the literal begins with a zero byte.
    return be32(sequence) + be32(quint32(size.width())) + be32(quint32(size.height())) + be32(0) +
           be32(0) + QByteArray("\0\1\0\x0a\0\0", 6);
}

} // namespace

namespace AnimatedPictures {

QByteArray png(const QList<QImage> &frames)
{
    if (frames.isEmpty())
        return {};
    const QSize size = frames.first().size();
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The file has a single header, so the first frame's size and pixel layout hold for all the
    // frames.
    out += PngChunks::chunk("IHDR", partsOf(frames.first()).header);
    // The frame count, then the number of plays, where 0 means looping without end. This chunk has
    // to stand before the IDAT.
    out += PngChunks::chunk("acTL", be32(quint32(frames.size())) + be32(0));
    // One counter runs through the fcTL and fdAT chunks together, while IDAT carries no number.
    // Three frames use 0, then 1 and 2, then 3 and 4.
    quint32 sequence = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Qt picks the PNG colour type from the image format, so a frame in another format would
        // yield pixel data that the shared header does not describe.
        const QImage frame = frames.at(i).convertToFormat(frames.first().format());
        out += PngChunks::chunk("fcTL", frameControl(sequence++, size));
        const QByteArray pixels = partsOf(frame).pixels;
        out += i == 0 ? PngChunks::chunk("IDAT", pixels)
                      : PngChunks::chunk("fdAT", be32(sequence++) + pixels);
    }
    return out + PngChunks::chunk("IEND", {});
}

QByteArray webp(const QList<QImage> &frames)
{
    if (frames.isEmpty())
        return {};
    const QSize size = frames.first().size();
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(size.width(), size.height(), &options);
    if (!encoder)
        return {};
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    // Once a step fails this stays false, and the short-circuit below skips importing and adding
    // the remaining frames.
    bool added = true;
    for (const QImage &frame : frames) {
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        WebPPicture picture;
        // Initialising resets the struct, so it comes before the fields are set. It also lets the
        // free below run on a picture that was never imported.
        WebPPictureInit(&picture);
        picture.width = argb.width();
        picture.height = argb.height();
        picture.use_argb = 1;
        // Qt's ARGB32 in memory on a little-endian machine: B, G, R, A.
        added = added &&
                WebPPictureImportBGRA(&picture, argb.constBits(), int(argb.bytesPerLine())) &&
                WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        // Timestamps are start times in milliseconds: 0, 100, 200 and so on.
        timestamp += 100;
    }
    WebPData data;
    WebPDataInit(&data);
    QByteArray out;
    // The null frame marks the end of the input, and its timestamp gives the last frame its
    // length: with three frames it is 300, so the third lasts from 200 to 300.
    if (added && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) &&
        WebPAnimEncoderAssemble(encoder, &data))
        out = QByteArray(reinterpret_cast<const char *>(data.bytes), qsizetype(data.size));
    // The byte array above took its own copy, so libwebp's buffer can go. Initialised data can be
    // cleared even if nothing was assembled.
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

} // namespace AnimatedPictures

} // namespace tovix
