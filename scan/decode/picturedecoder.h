// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/fileidentity.h"
#include "scan/files/filesystem.h"
#include "scan/files/pictureformats.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QImageReader;

namespace tovix {

// Failure numbers, as the failure messages show them.
namespace DecodeFailure {
constexpr int None = 0;
constexpr int DeviceIo = 57;     // reading the file failed part-way (EIO and the like)
constexpr int CannotAccess = 75; // missing, unreadable, or not a regular file
constexpr int InvalidPicture =
    481; // empty, not of a format asked for, or the decoder refused the data
constexpr int CannotProcess = 5003; // too large to hold or to decode in time, or nothing to draw
} // namespace DecodeFailure

// What one file may ask of the decoder; beyond any of these it is refused
// with CannotProcess before its pixels are decoded.
namespace DecodeLimits {
// The largest file read: a 32-bit BMP as large as Qt's 128 MB image limit
// allows, with room for its headers. A longer or still growing file is never
// read past this.
constexpr qint64 MaxFileBytes = (qint64(128) << 20) + (64 << 10);
// libjpeg's full-size coefficient buffers for a progressive or multi-scan
// JPEG: 256 MB is about 43 megapixels with full colour, 85 with the usual
// halved colour resolution.
constexpr qint64 MaxCoefficientBytes = qint64(256) << 20;
// Scans in one JPEG: libjpeg writes 10 at most and scan optimisers a few
// dozen, while each scan costs a pass over the whole picture.
constexpr int MaxScans = 100;
// Coded images a HEIF picture is made of: each tile of a grid is decoded on
// its own, at a cost of its own however small it is. Phones write 48 tiles
// for 12 megapixels and 192 for 48.
constexpr int MaxCodedImages = 1024;
} // namespace DecodeLimits

// What one decode produced: on success the picture, with transparent pixels
// flattened onto the canvas background, and the size it has as viewers show it.
struct DecodeResult
{
    bool ok = false;
    QImage image; // the natural size, or reduced by the decoder when asked to
    QSize naturalSize;
    int failure = DecodeFailure::None;
    int systemError = 0;   // errno of a failed open or read, 0 otherwise
    FileIdentity identity; // of the file that was read
    // The caller knew the file (KnownFile): ok is false with no failure, and
    // the picture was not decoded.
    bool known = false;
    // Of the bytes read (PictureDecoder::bytesHash); 0 when they were not
    // read whole, or not read at all (known).
    quint64 bytesHash = 0;
};

// Reads the picture formats it is given (BMP, GIF and JPEG unless told
// more) by content, whatever their extension says. The file is opened
// without following a symbolic link and without blocking, so a FIFO put in a
// picture's place fails at once instead of hanging a run.
class PictureDecoder
{
public:
    explicit PictureDecoder(FileSystem &fs = FileSystem::real(), PictureFormats formats = {});
    void setFormats(PictureFormats formats) { m_formats = formats; }
    PictureFormats formats() const { return m_formats; }

    // Asked with the identity of the file, first as its name shows it and,
    // unless that was Yes, as the file just opened shows it, before it is
    // read (bytesHash null): Yes when the caller already has what its decode
    // gives; IfSameBytes when that holds only for the bytes it once read,
    // which are then read and asked about again with their hash.
    enum class Known { No, Yes, IfSameBytes };
    using KnownFile = std::function<Known(const FileIdentity &, const quint64 *bytesHash)>;
    // A file's bytes in 64 bits, at memory speed; against accident, not forgery.
    static quint64 bytesHash(QByteArrayView bytes);

    // With minSide > 0 a JPEG may be decoded reduced (by libjpeg, in M/8
    // steps) as long as both sides stay at least minSide, and a still WebP
    // (by libwebp, its shorter side to minSide); other formats and small
    // pictures come at their natural size.
    DecodeResult decode(const QByteArray &path, int minSide = 0) const;
    // The same for a file named relative to an open folder.
    DecodeResult decodeAt(int dirFd, const QByteArray &name, int minSide = 0,
                          const KnownFile &known = {}) const;
    // Decodes bytes already in memory; the path-free core that fuzzing drives.
    static DecodeResult decodeBytes(const QByteArray &content, int minSide = 0,
                                    PictureFormats formats = {});
    // decode(), then the stretch onto a side × side canvas: what a slot shows.
    DecodeResult decodeCanvas(const QByteArray &path, int side) const;
    DecodeResult decodeCanvasAt(int dirFd, const QByteArray &name, int side,
                                const KnownFile &known = {}) const;

    // The reduced size asked of libjpeg for a picture stored at `stored`.
    static QSize reducedDecodeSize(QSize stored, int minSide);

private:
    // Reads the open file of `size` bytes into content: a failure number,
    // None when all of it was read.
    int readBounded(int fd, qint64 size, QByteArray &content, int &systemError) const;
    static QImage blankForCutRows(QImageReader &reader, const QByteArray &format, QSize size);
    static DecodeResult decodeWithinLimits(const QByteArray &content, int minSide,
                                           PictureFormats formats);
    static DecodeResult decodeHeif(const QByteArray &content);

    FileSystem &m_fs;
    PictureFormats m_formats;
};

} // namespace tovix
