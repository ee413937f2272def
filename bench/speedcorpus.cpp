// Writes a folder of photo-sized pictures with known duplicates, for the
// speed benchmark, and a ground-truth file beside it.
//
//   speed_corpus FOLDER COUNT [SEED]
//
// About three in four files are originals of 1 to 24 megapixels with detailed
// content; every third original gets one copy: halved JPEG, JPEG at quality
// 60, BMP or GIF (the last two reduced to at most 2 and 1 megapixels, so the
// folder stays of a sensible size). FOLDER.truth.tsv lists "name<TAB>group".

#include "pictures/gifencoder.h"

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: speed_corpus FOLDER COUNT [SEED]\n");
        return 2;
    }
    const QString folder = args.at(1);
    const int count = args.at(2).toInt();
    const quint32 seed = args.size() > 3 ? args.at(3).toUInt() : 1;
    QDir().mkpath(folder);

    // Three quarters, rounded up: a count of 10 gives 33 / 4 = 8 originals and leaves 2 copies.
    const int originals = (count * 3 + 3) / 4;
    QList<Job> jobs;
    for (int i = 0; i < originals; ++i)
        jobs.append({i, seed * 1000003u + quint32(i)});
    const int copies = count - originals;

    QMutex mutex;
    QStringList truth;
    QtConcurrent::blockingMap(jobs, [&](const Job &job) {
        // Size, content and names are drawn from this generator in turn, so changing the order of
        // the draws changes the corpus a given seed produces.
        QRandomGenerator random(job.seed);
        // Uniform in the logarithm, so small pictures are as common as large ones in proportion:
        // half fall below about 4.9 megapixels, the square root of 24.
        const double megapixels = std::exp(random.bounded(std::log(24.0)));
        static const double aspects[] = {4.0 / 3, 3.0 / 2, 16.0 / 9, 3.0 / 4, 2.0 / 3};
        const double aspect = aspects[random.bounded(5)];
        const int width = qMax(64, int(std::sqrt(megapixels * 1e6 * aspect)));
        const int height = qMax(64, int(width / aspect));
        const QImage image = photo(random, QSize(width, height));
        QStringList lines;
        const QString name = randomName(random) + ".jpg";
        save(image, folder + '/' + name, "jpeg", 88);
        lines << name + '\t' + QString::number(job.index);
        // With 8 originals and 2 copies, indices 0 and 3 get one and 6 is turned down by the
        // second test.
        if (job.index % 3 == 0 && job.index / 3 < copies) {
            QString copy = randomName(random);
            // Indices 0, 3, 6 and 9 take the four kinds in order, and 12 starts over.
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
        // Taken only after the slow encoding, so threads wait just for the append.
        QMutexLocker lock(&mutex);
        truth << lines;
    });

    // cleanPath drops a trailing slash; otherwise the truth file would land inside the folder,
    // among the pictures.
    QFile file(QDir::cleanPath(folder) + ".truth.tsv");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    // Jobs finish in varying order; sorting makes the file's line order independent of that.
    truth.sort();
    file.write(truth.join('\n').toUtf8() + '\n');
    std::printf("%d files written to %s\n", int(truth.size()), qPrintable(folder));
    return 0;
}
