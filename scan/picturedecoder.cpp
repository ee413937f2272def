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

DecodeResult PictureDecoder::decode(const QByteArray &path) const
{
    const int fd = m_fs.openAt(AT_FDCWD, path.constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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
    return decodeBytes(content);
}

DecodeResult PictureDecoder::decodeBytes(const QByteArray &content)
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

    const QSize headerSize = reader.size();
    if (headerSize.isValid() && !fitsAllocationLimit(headerSize))
        return failure(DecodeFailure::CannotProcess);

    // Photos carry their camera's orientation tag: compare the picture as
    // viewers show it, so a copy saved upright matches its tagged original.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        if (!headerSize.isEmpty() && !fitsAllocationLimit(headerSize))
            return failure(DecodeFailure::CannotProcess);
        return failure(DecodeFailure::InvalidPicture);
    }
    if (image.width() <= 0 || image.height() <= 0)
        return failure(DecodeFailure::CannotProcess);

    DecodeResult result;
    result.ok = true;
    result.naturalSize = image.size();
    result.image = flattenOntoBackground(image);
    return result;
}
