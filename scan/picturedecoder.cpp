#include "picturedecoder.h"

#include "stretch.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <fcntl.h>

#include <cerrno>

namespace {

// Refuses pictures whose decoded form would not fit Qt's allocation limit,
// from the header alone, before any pixel memory is taken.
bool fitsAllocationLimit(const QSize &size)
{
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    return limitBytes <= 0 || bytes <= limitBytes;
}

DecodeResult failure(int number, int systemError = 0)
{
    DecodeResult result;
    result.failure = number;
    result.systemError = systemError;
    return result;
}

} // namespace

PictureDecoder::PictureDecoder(FileSystem &fs) : m_fs(fs) {}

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

DecodeResult PictureDecoder::decodeCanvasAt(int dirFd, const QByteArray &name, int side) const
{
    DecodeResult result = decodeAt(dirFd, name, 2 * side);
    if (result.ok)
        result.image = stretchToCanvas(result.image, side);
    return result;
}

DecodeResult PictureDecoder::decode(const QByteArray &path, int minSide) const
{
    return decodeAt(AT_FDCWD, path, minSide);
}

DecodeResult PictureDecoder::decodeAt(int dirFd, const QByteArray &path, int minSide) const
{
    const int fd =
        m_fs.openAt(dirFd, path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failure(DecodeFailure::CannotAccess, errno);

    struct stat st;
    const bool statOk = m_fs.fstat(fd, &st) == 0;
    if (!statOk || !S_ISREG(st.st_mode)) {
        const int err = statOk ? 0 : errno;
        m_fs.close(fd);
        return failure(DecodeFailure::CannotAccess, err);
    }

    QByteArray content;
    content.reserve(qsizetype(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = m_fs.read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            m_fs.close(fd);
            return failure(DecodeFailure::DeviceIo, err);
        }
        content.append(buffer, qsizetype(got));
    }
    m_fs.close(fd);
    DecodeResult result = decodeBytes(content, minSide);
    result.identity = FileIdentity::of(st);
    return result;
}

DecodeResult PictureDecoder::decodeBytes(const QByteArray &content, int minSide)
{
    if (content.isEmpty())
        return failure(DecodeFailure::InvalidPicture);

    QBuffer device;
    device.setData(content);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "gif" && format != "bmp")
        return failure(DecodeFailure::InvalidPicture);

    // The size as stored, before any orientation tag turns it.
    const QSize headerSize = reader.size();
    QSize decodeSize = headerSize;
    if (headerSize.isValid() && format == "jpeg") {
        decodeSize = reducedDecodeSize(headerSize, minSide);
        if (decodeSize != headerSize)
            reader.setScaledSize(decodeSize);
    }
    // Judged on what would be allocated, so a huge photo decoded reduced
    // passes while an absurd header is refused before any memory is taken.
    if (decodeSize.isValid() && !fitsAllocationLimit(decodeSize))
        return failure(DecodeFailure::CannotProcess);

    // Photos carry their camera's orientation tag: compare the picture as
    // viewers show it, so a copy saved upright matches its tagged original.
    reader.setAutoTransform(true);
    QImage image = reader.read();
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
    return result;
}
