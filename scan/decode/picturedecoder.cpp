// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/picturedecoder.h"

#include "scan/files/filebyteshash.h"
#include "scan/files/stablehash.h"

#include "scan/decode/heifpicture.h"
#include "scan/decode/pictureheader.h"
#include "scan/decode/stretch.h"
#include "scan/decode/webpscaling.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QPainter>

#include <fcntl.h>

#include <cerrno>
#include <new>

namespace tovix {

namespace {

// Refuses pictures whose decoded form would not fit Qt's allocation limit,
// from the header alone, before any pixel memory is taken.
bool fitsAllocationLimit(qint64 pixels, int bytesPerPixel = 4)
{
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    return limitBytes <= 0 || pixels <= limitBytes / bytesPerPixel;
}

bool fitsAllocationLimit(const QSize &size, int bytesPerPixel = 4)
{
    // Pixels, not bytes: sides up to INT_MAX each must not overflow.
    return fitsAllocationLimit(qint64(size.width()) * size.height(), bytesPerPixel);
}

DecodeResult failure(int number, int systemError = 0)
{
    DecodeResult result;
    result.failure = number;
    result.systemError = systemError;
    return result;
}

// What the headers ask beyond the allocation limit, libjpeg's whole-image
// buffers or the scan limit: refused before the decoder takes any of it.
// `held` is the picture the decoder will make from the header's size.
bool asksTooMuch(const PictureHeader &header, const QSize &held)
{
    if (!header.valid)
        return false;
    // A HEIF's coded images are decoded one after the other: together they
    // may take no longer than a picture as large as the limit allows.
    if (!fitsAllocationLimit(held, header.bytesPerPixel) ||
        (header.tile.isValid() && !fitsAllocationLimit(header.tile, header.bytesPerPixel)) ||
        !fitsAllocationLimit(header.codedPixels))
        return true;
    return (header.buffersWholeImage &&
            header.coefficientBytes > DecodeLimits::MaxCoefficientBytes) ||
           header.scans > DecodeLimits::MaxScans ||
           header.codedImages > DecodeLimits::MaxCodedImages;
}

// The size a picture stored at `stored` is decoded to: a JPEG reduced by
// libjpeg, a still WebP by libwebp, anything else at its size.
QSize decodedSize(const QByteArray &format, const PictureHeader &header, QSize stored, int minSide)
{
    if (format == "jpeg")
        return PictureDecoder::reducedDecodeSize(stored, minSide);
    if (format == "webp" && !header.animated)
        return WebpScaling::reducedSize(stored, minSide);
    return stored;
}

// A file hashed here is one an undo's re-check reads whole again.
static_assert(DecodeLimits::MaxFileBytes <= FileBytesHash::kMaxBytes);

} // namespace

PictureDecoder::PictureDecoder(FileSystem &fs, PictureFormats formats)
    : m_fs(fs), m_formats(formats)
{
}

QSize PictureDecoder::reducedDecodeSize(QSize stored, int minSide)
{
    if (minSide <= 0)
        return stored;
    for (int m = 1; m < 8; ++m) {
        // libjpeg gives ceil(side * m / 8); asking for the floor makes Qt choose
        // exactly m and trim at most one row or column.
        const qint64 w = qint64(stored.width()) * m / 8;
        const qint64 h = qint64(stored.height()) * m / 8;
        if (w >= minSide && h >= minSide)
            return QSize(int(w), int(h));
    }
    return stored;
}

DecodeResult PictureDecoder::decodeCanvas(const QByteArray &path, int side) const
{
    return decodeCanvasAt(AT_FDCWD, path, side);
}

DecodeResult PictureDecoder::decodeCanvasAt(int dirFd, const QByteArray &name, int side,
                                            const KnownFile &known) const
{
    DecodeResult result = decodeAt(dirFd, name, 2 * side, known);
    if (!result.ok)
        return result;
    try {
        result.image = stretchToCanvas(result.image, side);
    } catch (const std::bad_alloc &) {
        result.image = QImage();
    }
    if (result.image.isNull()) {
        const FileIdentity identity = result.identity;
        result = failure(DecodeFailure::CannotProcess);
        result.identity = identity;
    }
    return result;
}

DecodeResult PictureDecoder::decode(const QByteArray &path, int minSide) const
{
    return decodeAt(AT_FDCWD, path, minSide);
}

DecodeResult PictureDecoder::decodeAt(int dirFd, const QByteArray &path, int minSide,
                                      const KnownFile &known) const
{
    // Reading a picture leaves its access time alone: a scan of 100,000 files
    // would otherwise dirty 100,000 inodes, whose writeback then competes
    // with the run. Only a file's owner may ask that; for others, a plain open.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // A file the store knows by its times alone is not even opened: on a
    // second look at 100,000 files, opening and closing each is most of what
    // is left, and every thread queues on the process's descriptor table.
    if (known) {
        struct stat st;
        if (m_fs.statAt(dirFd, path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && known(FileIdentity::of(st), nullptr) == Known::Yes) {
            DecodeResult result;
            result.identity = FileIdentity::of(st);
            result.known = true;
            return result;
        }
    }
    int fd = m_fs.openAt(dirFd, path.constData(), kFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = m_fs.openAt(dirFd, path.constData(), kFlags);
    if (fd < 0)
        return failure(DecodeFailure::CannotAccess, errno);

    struct stat st;
    const bool statOk = m_fs.fstat(fd, &st) == 0;
    if (!statOk || !S_ISREG(st.st_mode)) {
        const int err = statOk ? 0 : errno;
        m_fs.close(fd);
        return failure(DecodeFailure::CannotAccess, err);
    }
    const FileIdentity identity = FileIdentity::of(st);
    const Known answer = known ? known(identity, nullptr) : Known::No;
    const auto knownResult = [&](quint64 hash) {
        DecodeResult result;
        result.identity = identity;
        result.known = true;
        result.bytesHash = hash;
        return result;
    };
    if (answer == Known::Yes) {
        m_fs.close(fd);
        return knownResult(0);
    }

    QByteArray content;
    int readError = 0;
    const int readFailure = readBounded(fd, qint64(st.st_size), content, readError);
    m_fs.close(fd);
    // Of every file read whole, store or not: the journal records it, so an
    // undo can tell a file rewritten in place with its time set back. XXH3
    // costs a fraction of the read.
    quint64 hash = 0;
    if (readFailure == DecodeFailure::None) {
        hash = bytesHash(content);
        if (answer == Known::IfSameBytes && known(identity, &hash) == Known::Yes)
            return knownResult(hash);
    }
    DecodeResult result = readFailure == DecodeFailure::None
                              ? decodeBytes(content, minSide, m_formats)
                              : failure(readFailure, readError);
    result.identity = identity;
    result.bytesHash = hash;
    return result;
}

quint64 PictureDecoder::bytesHash(QByteArrayView bytes)
{
    return StableHash::of64(bytes);
}

int PictureDecoder::readBounded(int fd, qint64 size, QByteArray &content, int &systemError) const
{
    // A file longer than any picture the decoder would take is not read at
    // all, and one that grows while it is read is not read past the limit.
    if (size > DecodeLimits::MaxFileBytes)
        return DecodeFailure::CannotProcess;
    try {
        content.reserve(qsizetype(size));
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = m_fs.read(fd, buffer, sizeof buffer);
            if (got == 0)
                return DecodeFailure::None;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                systemError = errno;
                return DecodeFailure::DeviceIo;
            }
            if (content.size() + got > DecodeLimits::MaxFileBytes)
                return DecodeFailure::CannotProcess;
            content.append(buffer, qsizetype(got));
        }
    } catch (const std::bad_alloc &) {
        return DecodeFailure::CannotProcess;
    }
}

DecodeResult PictureDecoder::decodeBytes(const QByteArray &content, int minSide,
                                         PictureFormats formats)
{
    // Memory that cannot be had, in Qt, libjpeg's error path or here, is this
    // one file's failure: the run goes on without it.
    try {
        return decodeWithinLimits(content, minSide, formats);
    } catch (const std::bad_alloc &) {
        return failure(DecodeFailure::CannotProcess);
    }
}

// Qt's BMP reader leaves the rows that a cut-short file never delivers as
// whatever memory it was given, so the same file could decode differently
// from one read to the next. Given a picture of its own size and format, it
// reads into that instead: a blank one makes those rows the background.
QImage PictureDecoder::blankForCutRows(QImageReader &reader, const QByteArray &format, QSize size)
{
    if (format != "bmp" || !size.isValid())
        return {};
    QImage blank(size, reader.imageFormat());
    if (blank.isNull())
        return {};
    if (blank.depth() <= 8)
        blank.fill(0);
    else
        blank.fill(canvasBackground());
    return blank;
}

DecodeResult PictureDecoder::decodeWithinLimits(const QByteArray &content, int minSide,
                                                PictureFormats formats)
{
    if (content.isEmpty())
        return failure(DecodeFailure::InvalidPicture);
    // Qt has no reader for HEIF: libheif reads it, when it is asked for.
    if (formats.has(PictureFormats::Heic) && HeifPicture::recognises(content))
        return decodeHeif(content);

    QBuffer device;
    device.setData(content);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    const QByteArray format = reader.format();
    if (!formats.decodes(format))
        return failure(DecodeFailure::InvalidPicture);

    const PictureHeader header = PictureHeader::read(content, format);
    // The size as stored, before any orientation tag turns it.
    const QSize headerSize = reader.size();
    QSize decodeSize = headerSize;
    if (headerSize.isValid()) {
        decodeSize = decodedSize(format, header, headerSize, minSide);
        if (format == "jpeg" && decodeSize != headerSize)
            reader.setScaledSize(decodeSize);
    }
    // Judged on what would be allocated, so a huge photo decoded reduced
    // passes while an absurd header is refused before any memory is taken.
    // Qt's own size can differ from the headers' (a GIF's first frame larger
    // than its screen): both are checked. libwebp holds a whole lossless
    // picture, or its transparency, however small it is asked to decode it:
    // a WebP is judged on its whole size.
    const QSize held = format == "webp" ? headerSize : decodeSize;
    if (held.isValid() && !fitsAllocationLimit(held, header.bytesPerPixel))
        return failure(DecodeFailure::CannotProcess);
    // The bound holds only if this reading of the headers is the decoder's: a
    // JPEG frame libjpeg does not find, or a size other than Qt reports, is a
    // file the checks cannot speak for. A GIF's and a BMP's reading is Qt's own.
    if (format != "gif" && format != "bmp" && (!header.valid || header.size != headerSize))
        return failure(DecodeFailure::InvalidPicture);
    // A JPEG decoded reduced holds only the reduced picture; the others hold
    // all that their headers claim.
    if (asksTooMuch(header,
                    format == "jpeg" ? reducedDecodeSize(header.size, minSide) : header.size))
        return failure(DecodeFailure::CannotProcess);

    QImage image;
    if (format == "webp" && decodeSize != headerSize) {
        image = WebpScaling::decode(content, decodeSize);
    } else {
        // Photos carry their camera's orientation tag: compare the picture as
        // viewers show it, so a copy saved upright matches its tagged original.
        reader.setAutoTransform(true);
        image = blankForCutRows(reader, format, headerSize);
        if (!reader.read(&image))
            image = QImage();
    }
    if (image.isNull())
        return failure(DecodeFailure::InvalidPicture);
    if (image.width() <= 0 || image.height() <= 0)
        return failure(DecodeFailure::CannotProcess);

    DecodeResult result;
    result.ok = true;
    result.naturalSize = headerSize.isValid() && decodeSize != headerSize
                             ? (reader.transformation() & QImageIOHandler::TransformationRotate90
                                    ? headerSize.transposed()
                                    : headerSize)
                             : image.size();
    result.image = flattenOntoBackground(image);
    if (result.image.isNull())
        return failure(DecodeFailure::CannotProcess);
    return result;
}

DecodeResult PictureDecoder::decodeHeif(const QByteArray &content)
{
    const PictureHeader header = PictureHeader::readHeif(content);
    if (!header.valid)
        return failure(DecodeFailure::InvalidPicture);
    if (asksTooMuch(header, header.size))
        return failure(DecodeFailure::CannotProcess);
    const HeifPicture heif(content);
    if (heif.failure())
        return failure(heif.failure());
    // The primary image's own sides, which its properties may not be.
    if (!fitsAllocationLimit(heif.size()))
        return failure(DecodeFailure::CannotProcess);
    int number = DecodeFailure::None;
    const QImage image = heif.decode(number);
    if (image.isNull())
        return failure(number ? number : DecodeFailure::InvalidPicture);

    DecodeResult result;
    result.ok = true;
    result.naturalSize = image.size();
    result.image = flattenOntoBackground(image);
    if (result.image.isNull())
        return failure(DecodeFailure::CannotProcess);
    return result;
}

} // namespace tovix
