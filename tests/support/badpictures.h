// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace tovix {

// Picture files of the kinds that real folders hold and Qt's writers do not
// make: 32-bit and top-down BMP, several GIF frames, GIF transparency, JPEG
// with an orientation tag, headers that lie about the size.
namespace BadPictures {

// An uncompressed BMP of 24 or 32 bits per pixel, rows stored bottom-up as
// usual or top-down (negative height).
QByteArray bmp(const QImage &image, int bitsPerPixel, bool topDown = false);

// A GIF with one frame per picture; each frame after the first has its own
// colour table.
QByteArray gifFrames(const QList<QImage> &frames);

// A GIF whose pixels of the given colour are transparent. The picture must
// hold that colour exactly.
QByteArray transparentGif(const QImage &image, QRgb transparent);

// A JPEG, optionally progressive, optionally with an EXIF orientation tag
// (1 to 8, 0 for none).
QByteArray jpeg(const QImage &image, bool progressive = false, int exifOrientation = 0,
                int quality = 95);

// The file with its size fields rewritten, the pixel data left as it was.
QByteArray withBmpSize(const QByteArray &bmp, qint32 width, qint32 height);
QByteArray withJpegSize(const QByteArray &jpeg, quint16 width, quint16 height);

// Hostile pictures: small files whose headers make a decoder take far more
// memory or time than their size suggests.
// A progressive JPEG of a small picture whose frame header claims width × height:
// libjpeg keeps coefficients for the whole claimed size.
QByteArray progressiveBomb(quint16 width, quint16 height);
// A sequential JPEG whose first scan holds only its first colour component
// (a multi-scan file), with the frame header claiming width × height.
QByteArray multiScanBomb(quint16 width, quint16 height);
// A progressive JPEG claiming width × height whose last scan is repeated until
// the file holds `scans` scans in all.
QByteArray scanBomb(int scans, quint16 width, quint16 height);
// A GIF whose logical screen and first frame claim the given sizes.
QByteArray withGifSize(const QByteArray &gif, quint16 screenWidth, quint16 screenHeight,
                       quint16 frameWidth, quint16 frameHeight);

// The headers of the other formats claiming width × height, the pixel data
// left as it was: a PNG's header chunk (its CRC made right), a WebP's frame
// or canvas, every image size a HEIF declares.
QByteArray withPngSize(const QByteArray &png, quint32 width, quint32 height);
QByteArray withWebpSize(const QByteArray &webp, quint32 width, quint32 height);
QByteArray withHeifSize(const QByteArray &heif, quint32 width, quint32 height);
// A HEIF container whose primary image, 512 × 512, is a grid of `tiles` uses
// of one coded image of tileSide × tileSide, each one decode of its own: a
// few hundred bytes, no picture in them.
QByteArray heifGrid(int tiles, quint32 tileSide = 16);

// A HEIF container of one HEVC coded image whose properties claim 64 × 64
// while its sequence parameter set asks the decoder for width × height: in
// the decoder configuration property, or in the image's own data.
QByteArray heifSequenceClaiming(quint32 width, quint32 height, bool inImageData);

// The first part of a file, as a copy cut short leaves it.
QByteArray truncated(const QByteArray &content, double fraction = 0.5);

} // namespace BadPictures

} // namespace tovix
