// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSize>
#include <QtGlobal>

namespace tovix {

// What a picture file's headers ask of a decoder, read by this program itself
// before any decoder sees the file, so a file that would take too much memory
// or time is refused from a few bytes. Reads the headers of JPEG, GIF, BMP,
// PNG, WebP, TIFF and HEIF; the format is the one Qt's reader found by
// content, or HEIF by its file type box.
struct PictureHeader
{
    bool valid = false; // the headers were found and read
    // The largest picture the decoder will make: a JPEG's frame, a BMP's
    // header, a GIF's logical screen or its first frame, whichever is larger,
    // a PNG's header, a WebP's frame or canvas, a TIFF's first page, the
    // largest image a HEIF declares.
    QSize size;
    // What each of those pixels takes as Qt or libheif decodes it: 8 bytes
    // for 16-bit PNG and TIFF samples, 16 for wider TIFF samples, and 8 for
    // an animated WebP (its canvas and the frame decoded into it).
    int bytesPerPixel = 4;
    // TIFF: the tile libtiff reads into a buffer of its own; empty for strips.
    QSize tile;
    bool animated = false; // WebP: frames on a canvas, which only Qt's reader composes
    // JPEG: progressive, a first scan without every colour component, or more
    // than one scan. libjpeg then keeps coefficients for the whole picture at
    // full size, whatever the size it is asked to decode to.
    bool buffersWholeImage = false;
    qint64 coefficientBytes = 0; // those buffers, as libjpeg sizes them
    int scans = 0;               // JPEG: start-of-scan markers before the end
    // HEIF: the coded images a picture is made of (a grid's tiles, an
    // overlay's layers), each one decode of its own, and their pixels together.
    int codedImages = 0;
    qint64 codedPixels = 0;

    static PictureHeader readJpeg(const QByteArray &content);
    static PictureHeader readGif(const QByteArray &content);
    static PictureHeader readBmp(const QByteArray &content);
    static PictureHeader readPng(const QByteArray &content);
    static PictureHeader readWebp(const QByteArray &content);
    static PictureHeader readTiff(const QByteArray &content);
    // In heifheader.cpp; HEVC coded images only, an AV1 one is not valid.
    static PictureHeader readHeif(const QByteArray &content);
    // By the format name QImageReader gives: "jpeg", "gif", "bmp", "png",
    // "webp" or "tiff".
    static PictureHeader read(const QByteArray &content, const QByteArray &format);
};

} // namespace tovix
