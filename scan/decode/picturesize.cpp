// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/picturesize.h"

#include "scan/decode/picturedecoder.h"
#include "scan/decode/pictureheader.h"
#include "scan/files/pictureformats.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

namespace tovix {

namespace {

// GIF and BMP say their size in their first bytes, as most JPEGs do; a JPEG's
// frame can follow megabytes of metadata, read in growing steps, so a long
// file costs at most about its length once.
constexpr qint64 kFirstBytes = 16 * 1024;
constexpr qint64 kGrowth = 4;

// By content, as the decoder tells it.
QByteArray formatOf(const QByteArray &head)
{
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format();
}

// Reads on until content holds `until` bytes or the file ends; false on a
// read that failed.
bool readUntil(FileSystem &fs, int fd, QByteArray &content, qint64 until)
{
    char buffer[64 * 1024];
    while (content.size() < until) {
        const size_t want = size_t(qMin<qint64>(sizeof buffer, until - content.size()));
        const ssize_t got = fs.read(fd, buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        content.append(buffer, qsizetype(got));
    }
    return true;
}

QSize readOpen(FileSystem &fs, int fd)
{
    struct stat st;
    if (fs.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const qint64 limit = qMin<qint64>(st.st_size, DecodeLimits::MaxFileBytes);
    QByteArray content;
    QByteArray format;
    for (qint64 until = kFirstBytes;; until *= kGrowth) {
        if (!readUntil(fs, fd, content, qMin(until, limit)))
            return {};
        if (format.isEmpty()) {
            format = formatOf(content);
            // Any format a run may have been asked for and Qt reads: a moved
            // PNG, WebP or TIFF has its pixels shown too (a HEIC has none).
            if (!PictureFormats::all().decodes(format))
                return {};
        }
        const PictureHeader header = PictureHeader::read(content, format);
        if (header.valid)
            return header.size.isEmpty() ? QSize() : header.size;
        if (content.size() < qMin(until, limit) || content.size() >= limit)
            return {}; // the whole file, and no frame in it
    }
}

// Most headers are in the first few KB; a JPEG's frame can follow a large
// block of metadata (a camera's thumbnail), read only when it is not there.
constexpr qint64 kShownReads[] = {8 * 1024, 64 * 1024, 1024 * 1024};

QSize shownIn(const QByteArray &head)
{
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? size.transposed()
                                                                             : size;
}

QSize shownOpen(FileSystem &fs, int fd, const FileIdentity &expected)
{
    struct stat st;
    if (fs.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !FileIdentity::of(st).sameButChangeTime(expected))
        return {};
    QByteArray head;
    for (const qint64 want : kShownReads) {
        const qint64 wanted = qMin<qint64>(want, st.st_size);
        const bool read = readUntil(fs, fd, head, wanted);
        const QSize size = read ? shownIn(head) : QSize();
        if (!read || size.isValid() || head.size() < wanted)
            return size;
    }
    return {};
}

// The regular file `name` of the folder, opened without following a link or
// blocking, for `use`; invalid when it cannot be.
template <typename Use> QSize ofName(FileSystem &fs, int dirFd, const QByteArray &name, Use use)
{
    if (dirFd < 0 || name.isEmpty() || name.contains('/'))
        return {};
    const int fd = fs.openAt(dirFd, name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QSize size;
    try {
        size = use(fd);
    } catch (const std::bad_alloc &) {
        size = {};
    }
    fs.close(fd);
    return size;
}

} // namespace

namespace PictureSize {

QSize read(FileSystem &fs, int dirFd, const QByteArray &name)
{
    return ofName(fs, dirFd, name, [&](int fd) { return readOpen(fs, fd); });
}

QSize shown(FileSystem &fs, int dirFd, const QByteArray &name, const FileIdentity &expected)
{
    return ofName(fs, dirFd, name, [&](int fd) { return shownOpen(fs, fd, expected); });
}

} // namespace PictureSize

} // namespace tovix
