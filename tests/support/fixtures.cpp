#include "fixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>

namespace Fixtures {

QImage pattern(int seed, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) * 7919u + 17u);
    QPainter painter(&image);
    const int columns = 8;
    const int rows = 6;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QRect cell(c * size.width() / columns, r * size.height() / rows,
                             (c + 1) * size.width() / columns - c * size.width() / columns,
                             (r + 1) * size.height() / rows - r * size.height() / rows);
            painter.fillRect(cell, QColor(random.bounded(256), random.bounded(256),
                                          random.bounded(256)));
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
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

namespace {

// GIF's LZW, the simple way: every pixel a literal code, and a clear code
// often enough that the code width never grows past 9 bits.
QByteArray lzwLiterals(const QImage &indexed)
{
    QByteArray out;
    quint32 bits = 0;
    int bitCount = 0;
    auto put = [&](int code) {
        bits |= quint32(code) << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    const int clear = 256;
    const int end = 257;
    int sinceClear = 0;
    put(clear);
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            if (sinceClear == 254) {
                put(clear);
                sinceClear = 0;
            }
            put(line[x]);
            ++sinceClear;
        }
    }
    put(end);
    if (bitCount > 0)
        out.append(char(bits & 0xFF));
    return out;
}

void putShort(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

} // namespace

QByteArray encodeGif(const QImage &image)
{
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QList<QRgb> table = indexed.colorTable();
    while (table.size() < 256)
        table.append(qRgb(0, 0, 0));

    QByteArray out("GIF89a");
    putShort(out, indexed.width());
    putShort(out, indexed.height());
    out.append(char(0xF7)); // global colour table of 256 entries
    out.append(char(0));
    out.append(char(0));
    for (QRgb colour : table) {
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    out.append(',');
    putShort(out, 0);
    putShort(out, 0);
    putShort(out, indexed.width());
    putShort(out, indexed.height());
    out.append(char(0));
    out.append(char(8)); // minimum code size
    const QByteArray data = lzwLiterals(indexed);
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append(char(0));
    out.append(';');
    return out;
}

QByteArray padTo(const QByteArray &content, qint64 length)
{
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

bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

void removeTree(const QByteArray &folder)
{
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

} // namespace Fixtures

int OrderedFileSystem::readDirectory(int dirFd, std::vector<QByteArray> &names)
{
    std::vector<QByteArray> all;
    const int rc = FileSystem::readDirectory(dirFd, all);
    std::sort(all.begin(), all.end());
    for (const QByteArray &name : order)
        if (std::find(all.begin(), all.end(), name) != all.end())
            names.push_back(name);
    for (const QByteArray &name : all)
        if (!order.contains(name))
            names.push_back(name);
    return rc;
}
