// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a folder of photo-sized pictures with known duplicates, for the
// speed benchmark, and a ground-truth file beside it.
//
//   speed_corpus FOLDER COUNT [SEED] [--formats | --each-format]
//
// About three in four files are originals of 1 to 24 megapixels with detailed
// content; every third original gets one copy: halved JPEG, JPEG at quality
// 60, BMP or GIF (the last two reduced to at most 2 and 1 megapixels, so the
// folder stays of a sensible size). FOLDER.truth.tsv lists "name<TAB>group".
//
// --formats writes the same kind of folder in every format a run can be
// asked for: originals of 1 to 12 megapixels as JPEG, PNG, WebP, TIFF or HEIC
// in turn, and each copy in the next of those formats, halved every other
// time. --each-format writes COUNT originals of 1 to 12 megapixels into
// FOLDER/jpeg, FOLDER/png, ... once in each format, the same pictures in each.

#include "pictures/gifencoder.h"
#include "pictures/heifencoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <cmath>
#include <cstdio>

using namespace tovix;

namespace {

// One original still to be made. The index doubles as the group number in the truth file and
// decides whether a copy is made and of which kind; the seed gives the job its own generator, so
// its content doesn't depend on which thread runs it.
struct Job
{
    int index;
    quint32 seed;
};

// Shapes painted small, stretched to full size, then fine noise on top: the
// decoder meets photo-like entropy, and copies still show the same picture.
QImage photo(QRandomGenerator &random, QSize size)
{
    QImage base(256, 192, QImage::Format_RGB32);
    QPainter painter(&base);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 192);
    sky.setColorAt(0, QColor::fromRgb(random.generate() | 0xff000000));
    sky.setColorAt(1, QColor::fromRgb(random.generate() | 0xff000000));
    // A new QImage starts with uninitialised pixels, so the gradient has to cover the whole base
    // before shapes go on top.
    painter.fillRect(base.rect(), sky);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate() | 0xff000000));
        painter.setPen(QPen(QColor::fromRgb(random.generate() | 0xff000000), random.bounded(1, 4)));
        const QRect r(random.bounded(-40, 256), random.bounded(-40, 192), random.bounded(8, 120),
                      random.bounded(8, 100));
        if (i % 3 == 0)
            painter.drawEllipse(r);
        else if (i % 3 == 1)
            painter.drawRect(r);
        else
            painter.drawLine(r.topLeft(), r.bottomRight());
    }
    painter.end();

    QImage image = base.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // One 32-bit draw serves all three channels, each shifted by a different amount. The
            // remainder by 9, less 4, gives a change of -4 to 4, clamped to the byte range: 2 with
            // -4 becomes 0.
            const quint32 n = random.generate();
            auto jitter = [n](int c, int shift) {
                return qBound(0, c + int((n >> shift) % 9) - 4, 255);
            };
            line[x] = qRgb(jitter(qRed(line[x]), 0), jitter(qGreen(line[x]), 8),
                           jitter(qBlue(line[x]), 16));
        }
    }
    return image;
}

// Shrinks both sides by the square root of the area ratio, as area grows with the square of the
// side: 4000 x 2000 is 8 megapixels, so a limit of 2 gives a factor of 0.5 and 2000 x 1000.
QImage atMost(const QImage &image, double megapixels)
{
    const double mp = double(image.width()) * image.height() / 1e6;
    if (mp <= megapixels)
        return image;
    const double f = std::sqrt(megapixels / mp);
    return image.scaled(int(image.width() * f), int(image.height() * f), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

bool save(const QImage &image, const QString &path, const char *format, int quality)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    return writer.write(image);
}

bool saveGif(const QImage &image, const QString &path)
{
    const QByteArray gif = GifEncoder::encode(image);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(gif) == gif.size();
}

// Base 36 yields only digits and lower-case letters, at most 13 of them, and the name tells
// nothing about the group.
QString randomName(QRandomGenerator &random)
{
    return QString::number(random.generate64(), 36);
}

// The formats of --formats and --each-format, each with its extension.
struct Format
{
    const char *name;
    const char *extension;
};
const Format kFormats[] = {{"jpeg", ".jpg"},  {"png", ".png"}, {"webp", ".webp"}, {"tiff", ".tif"},
                           {"heic", ".heic"}, {"gif", ".gif"}, {"bmp", ".bmp"}};
// The five of the mixed folder; GIF and BMP are the plain corpus's copies.
constexpr int kMixedFormats = 5;

// As a camera, a phone or an editor saves it: JPEG at 88, PNG and TIFF
// (LZW) lossless, WebP at 80, HEIC at 50 (libheif's scale; about the bytes a
// phone writes per pixel).
bool saveAs(const QImage &image, const QString &path, const Format &format)
{
    const QByteArray name = format.name;
    if (name == "gif")
        return saveGif(image, path);
    if (name == "heic") {
        const QByteArray heic = HeifEncoder::encode(image, 50);
        QFile file(path);
        return !heic.isEmpty() && file.open(QIODevice::WriteOnly) &&
               file.write(heic) == heic.size();
    }
    QImageWriter writer(path, format.name);
    if (name == "tiff")
        writer.setCompression(1);
    writer.setQuality(name == "jpeg" ? 88 : name == "webp" ? 80 : -1);
    return writer.write(image);
}

QSize photoSize(QRandomGenerator &random, double maxMegapixels)
{
    const double megapixels = std::exp(random.bounded(std::log(maxMegapixels)));
    static const double aspects[] = {4.0 / 3, 3.0 / 2, 16.0 / 9, 3.0 / 4, 2.0 / 3};
    const double aspect = aspects[random.bounded(5)];
    const int width = qMax(64, int(std::sqrt(megapixels * 1e6 * aspect)));
    return QSize(width, qMax(64, int(width / aspect)));
}

bool writeTruth(const QString &folder, QStringList truth)
{
    QFile file(QDir::cleanPath(folder) + ".truth.tsv");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    truth.sort();
    file.write(truth.join('\n').toUtf8() + '\n');
    std::printf("%d files written to %s\n", int(truth.size()), qPrintable(folder));
    return true;
}

// The same originals once in each format, each format in a folder of its own.
int eachFormat(const QString &folder, int count, quint32 seed)
{
    QList<Job> jobs;
    for (int i = 0; i < count; ++i)
        jobs.append({i, seed * 1000003u + quint32(i)});
    for (const Format &format : kFormats)
        QDir().mkpath(folder + '/' + format.name);
    std::atomic<bool> failed{false};
    QtConcurrent::blockingMap(jobs, [&](const Job &job) {
        QRandomGenerator random(job.seed);
        const QImage image = photo(random, photoSize(random, 12.0));
        const QString name = QString::number(job.index);
        for (const Format &format : kFormats)
            if (!saveAs(image, folder + '/' + format.name + '/' + name + format.extension, format))
                failed = true;
    });
    std::printf("%d pictures in each of %d formats written to %s\n", count,
                int(std::size(kFormats)), qPrintable(folder));
    return failed ? 1 : 0;
}

// Originals in JPEG, PNG, WebP, TIFF and HEIC in turn; every third one with
// a copy in the next format, halved every other time.
int mixedFormats(const QString &folder, int count, quint32 seed)
{
    QDir().mkpath(folder);
    const int originals = (count * 3 + 3) / 4;
    QList<Job> jobs;
    for (int i = 0; i < originals; ++i)
        jobs.append({i, seed * 1000003u + quint32(i)});
    const int copies = count - originals;
    QMutex mutex;
    QStringList truth;
    std::atomic<bool> failed{false};
    QtConcurrent::blockingMap(jobs, [&](const Job &job) {
        QRandomGenerator random(job.seed);
        const QImage image = photo(random, photoSize(random, 12.0));
        const Format &format = kFormats[job.index % kMixedFormats];
        QStringList lines;
        const QString name = randomName(random) + format.extension;
        failed = failed || !saveAs(image, folder + '/' + name, format);
        lines << name + '\t' + QString::number(job.index);
        if (job.index % 3 == 0 && job.index / 3 < copies) {
            const Format &other = kFormats[(job.index + 1) % kMixedFormats];
            const QString copy = randomName(random) + other.extension;
            const bool halved = (job.index / 3) % 2 == 0;
            failed =
                failed || !saveAs(halved ? image.scaled(image.size() / 2, Qt::IgnoreAspectRatio,
                                                        Qt::SmoothTransformation)
                                         : image,
                                  folder + '/' + copy, other);
            lines << copy + '\t' + QString::number(job.index);
        }
        QMutexLocker lock(&mutex);
        truth << lines;
    });
    return !failed && writeTruth(folder, truth) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: speed_corpus FOLDER COUNT [SEED] [--formats | --each-format]\n");
        return 2;
    }
    const QString folder = args.at(1);
    const int count = args.at(2).toInt();
    const quint32 seed = args.size() > 3 && !args.at(3).startsWith('-') ? args.at(3).toUInt() : 1;
    if (args.contains(QStringLiteral("--each-format")))
        return eachFormat(folder, count, seed);
    if (args.contains(QStringLiteral("--formats")))
        return mixedFormats(folder, count, seed);
    QDir().mkpath(folder);

    const int originals = (count * 3 + 3) / 4;
    QList<Job> jobs;
    for (int i = 0; i < originals; ++i)
        jobs.append({i, seed * 1000003u + quint32(i)});
    const int copies = count - originals;

    QMutex mutex;
    QStringList truth;
    QtConcurrent::blockingMap(jobs, [&](const Job &job) {
        QRandomGenerator random(job.seed);
        const QSize size = photoSize(random, 24.0);
        const int width = size.width();
        const int height = size.height();
        const QImage image = photo(random, size);
        QStringList lines;
        const QString name = randomName(random) + ".jpg";
        save(image, folder + '/' + name, "jpeg", 88);
        lines << name + '\t' + QString::number(job.index);
        if (job.index % 3 == 0 && job.index / 3 < copies) {
            QString copy = randomName(random);
            switch ((job.index / 3) % 4) {
            case 0:
                copy += ".jpg";
                save(image.scaled(width / 2, height / 2, Qt::IgnoreAspectRatio,
                                  Qt::SmoothTransformation),
                     folder + '/' + copy, "jpeg", 88);
                break;
            case 1:
                copy += ".jpeg";
                save(image, folder + '/' + copy, "jpeg", 60);
                break;
            case 2:
                copy += ".bmp";
                save(atMost(image, 2.0), folder + '/' + copy, "bmp", -1);
                break;
            default:
                copy += ".gif";
                saveGif(atMost(image, 1.0), folder + '/' + copy);
                break;
            }
            lines << copy + '\t' + QString::number(job.index);
        }
        QMutexLocker lock(&mutex);
        truth << lines;
    });

    return writeTruth(folder, truth) ? 0 : 1;
}
