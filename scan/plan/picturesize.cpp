/*
 * Finds a picture's dimensions from a growing prefix of its file. ofFile checks the planned
 * identity on the open descriptor, so the bytes read belong to the very file that was checked,
 * then lengthens one buffer in steps and has sizeIn parse it from the start after each.
 */
#include "scan/plan/picturesize.h"

#include "scan/plan/plan.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>

#include <fcntl.h>

#include <cerrno>

namespace PictureSize {

namespace {

// Most headers are in the first few KB; a JPEG's frame can follow a large
// block of metadata (a camera's thumbnail), read only when it is not there.
constexpr qsizetype kReads[] = {8 * 1024, 64 * 1024, 1024 * 1024};

QSize sizeIn(const QByteArray &head)
{
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    // The Rotate90 bit is also set in Rotate270 and in the mirrored quarter turns, so this one
    // test catches every orientation that swaps the sides.
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? size.transposed()
                                                                             : size;
}

} // namespace

QSize ofFile(FileSystem &fs, int dirFd, const QByteArray &name, const FileIdentity &expected)
{
    const int fd = fs.openAt(dirFd, name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QSize size;
    struct stat st;
    if (fs.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        samePlannedFile(FileIdentity::of(st), expected)) {
        QByteArray head;
        // The head is kept between steps: a 20 KB file gives 8 KB first, then only the remaining
        // 12 KB.
        for (const qsizetype want : kReads) {
            const qsizetype wanted = qMin<qint64>(want, st.st_size);
            while (head.size() < wanted) {
                char buffer[16 * 1024];
                const ssize_t got = fs.read(
                    fd, buffer, size_t(qMin<qsizetype>(sizeof buffer, wanted - head.size())));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                head.append(buffer, qsizetype(got));
            }
            size = sizeIn(head);
            // A head shorter than wanted means reading met the end or an error, so a larger step
            // is not tried.
            if (size.isValid() || head.size() < wanted)
                break;
        }
    }
    fs.close(fd);
    return size;
}

} // namespace PictureSize
