// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fixtures.h"

#include "pictures/gifencoder.h"
#include "pictures/heifencoder.h"
#include "scan/files/folderlisting.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tovix {

namespace Fixtures {

// Makes test pictures, turns them into file content, and writes, reads, lists and removes files by
// raw byte paths. A picture goes from pattern() or flat() through encode(), and its bytes can pass
// through padTo() on the way to writeFile(). A file that cannot be opened reads as empty content,
// so a test that must tell it from an empty file has to ask exists() too. OrderedFileSystem takes
// the base class's listing and changes only the order in which the names are handed on.
QImage pattern(int seed, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // The seed is made unsigned first, so a large one wraps round instead of overflowing: 0 gives
    // 17, 1 gives 7936.
    QRandomGenerator random(quint32(seed) * 7919u + 17u);
    QPainter painter(&image);
    const int columns = 8;
    const int rows = 6;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Both edges are computed from the full size, so the rounding spreads over the cells
            // and leaves no gap. At width 90, column 3 runs from 33 to 45 and is 12 wide, while
            // column 0 is 11 wide.
            const QRect cell(c * size.width() / columns, r * size.height() / rows,
                             (c + 1) * size.width() / columns - c * size.width() / columns,
                             (r + 1) * size.height() / rows - r * size.height() / rows);
            painter.fillRect(cell,
                             QColor(random.bounded(256), random.bounded(256), random.bounded(256)));
        }
    }
    return image;
}

QImage flat(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray encode(const QImage &image, const char *format, int quality)
{
    if (qstrcmp(format, "gif") == 0)
        return encodeGif(image);
    if (qstrcmp(format, "heic") == 0)
        return HeifEncoder::encode(image, quality);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QByteArray encodeGif(const QImage &image)
{
    return GifEncoder::encode(image);
}

QByteArray padTo(const QByteArray &content, qint64 length)
{
    // Content already at or over the length comes back whole, never cut: 300 bytes padded to 1000
    // gain 700 zero bytes, 1200 stay 1200.
    QByteArray padded = content;
    if (padded.size() < length)
        padded.append(QByteArray(qsizetype(length - padded.size()), '\0'));
    return padded;
}

bool writeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // close() stands first so that the descriptor is released after a short write too.
    return ::close(fd) == 0 && ok;
}

QByteArray readFile(const QByteArray &path)
{
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, qsizetype(got));
    ::close(fd);
    return content;
}

bool rewriteKeepingTimes(const QByteArray &path, const QByteArray &content)
{
    struct stat before;
    // The sizes are compared before the file is opened, because O_TRUNC empties it: a refusal here
    // leaves the old bytes in place.
    if (::stat(path.constData(), &before) != 0 || before.st_size != content.size())
        return false;
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
    // The times go back after the write, which would otherwise set a new modification time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    const bool timesBack = ::futimens(fd, times) == 0;
    ::close(fd);
    struct stat after;
    return written && timesBack && ::stat(path.constData(), &after) == 0 &&
           after.st_size == before.st_size && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

bool exists(const QByteArray &path)
{
    // lstat() looks at the name itself, so a link whose target is gone still counts as existing.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

void removeTree(const QByteArray &folder)
{
    // FTW_DEPTH hands over a folder after its contents, when remove() can delete it; FTW_PHYS
    // removes links without following them.
    auto remove = [](const char *path, const struct stat *, int, struct FTW *) {
        return ::remove(path);
    };
    ::nftw(folder.constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList contentsOf(const QByteArray &folder)
{
    QStringList contents;
    // A subfolder opens but gives no bytes, so it shows the same hash as an empty file.
    for (const QByteArray &name : namesIn(folder))
        contents << QString::fromUtf8(name) + ' ' +
                        QString::fromLatin1(
                            QCryptographicHash::hash(readFile(joinPath(folder, name)),
                                                     QCryptographicHash::Sha1)
                                .toHex()
                                .left(10));
    return contents;
}

} // namespace Fixtures

int OrderedFileSystem::readDirectory(int dirFd, std::vector<QByteArray> &names,
                                     const std::function<void()> &keepAlive)
{
    // Names that the folder does not hold are skipped: with order c, x and a folder of a, b, c,
    // the result is c, a, b. They are appended to what the caller's list already holds.
    std::vector<QByteArray> all;
    const int rc = FileSystem::readDirectory(dirFd, all, keepAlive);
    std::sort(all.begin(), all.end());
    for (const QByteArray &name : order)
        if (std::find(all.begin(), all.end(), name) != all.end())
            names.push_back(name);
    for (const QByteArray &name : all)
        if (!order.contains(name))
            names.push_back(name);
    return rc;
}

} // namespace tovix
