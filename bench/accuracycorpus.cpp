// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the accuracy corpus: every source picture, brought to a working size,
// is written into one flat folder as an original, as copies by the usual
// transforms, and as hard negatives that show a different picture. The names
// are random, so the listing order says nothing about the groups. A ground
// truth file beside the folder records what each file is.
//
// usage: accuracy_corpus OUTDIR [--long-side N] [--seed N] [--per-set N] [--everyday]
//        < sources.tsv
// With --everyday the folder is one as a user gathers it instead
// (bench/everydaycorpus.h): every picture once, copies of some, a few
// look-alikes, each no longer than --long-side. Each line of sources.tsv is "set<TAB>path"; the
// pictures of one set share a style (a wallpaper series, a photographer's set), which makes them
// look-alikes.

#include "bench/accuracyimaging.h"
#include "bench/everydaycorpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTextStream>
#include <QtConcurrent>

#include <cstdio>
#include <random>

using namespace tovix;

using namespace AccuracyImaging;

namespace {

struct Source
{
    QString set;
    QString path;
    QString picture; // "P017"
};

struct Output
{
    QString name;
    QString picture;
    QString kind;
};

// What each source becomes. Copies keep the source's picture; negatives are
// pictures of their own.
const char *const kKinds[] = {"original", "identical", "half",   "quarter", "q60",
                              "bmp",      "gif",       "bright", "crop",    "mirror"};

QString extensionOf(const QString &kind)
{
    if (kind == QLatin1String("bmp"))
        return QStringLiteral("bmp");
    if (kind == QLatin1String("gif"))
        return QStringLiteral("gif");
    return QStringLiteral("jpg");
}

bool isNegative(const QString &kind)
{
    return kind == QLatin1String("crop") || kind == QLatin1String("mirror");
}

QImage loadWorkingPicture(const QString &path, int longSide)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (image.hasAlphaChannel()) {
        // Mid grey: some wallpapers are white or black shapes on transparency,
        // meant to be laid over a colour, and vanish on white or on black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(QColor(128, 128, 128));
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    const int side = qMax(image.width(), image.height());
    if (side > longSide) {
        const double f = double(longSide) / side;
        image = resizeLanczos(image, QSize(qMax(1, int(std::lround(image.width() * f))),
                                           qMax(1, int(std::lround(image.height() * f)))));
    }
    return image;
}

// Whether the picture is one flat colour, or nearly: such a picture is a copy
// of every other flat picture of its colour and proves nothing.
bool nearlyFlat(const QImage &image)
{
    double sum = 0, squares = 0;
    const int step = qMax(1, qMax(image.width(), image.height()) / 200);
    qint64 n = 0;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step) {
            const double v = qGray(image.pixel(x, y));
            sum += v;
            squares += v * v;
            ++n;
        }
    const double mean = sum / double(n);
    return squares / double(n) - mean * mean < 3.0 * 3.0;
}

QSize scaled(QSize size, double f)
{
    return QSize(qMax(1, int(std::lround(size.width() * f))),
                 qMax(1, int(std::lround(size.height() * f))));
}

QByteArray render(const QImage &original, const QByteArray &originalBytes, const QString &kind)
{
    if (kind == QLatin1String("original") || kind == QLatin1String("identical"))
        return originalBytes;
    if (kind == QLatin1String("half"))
        return encodeJpeg(resizeLanczos(original, scaled(original.size(), 0.5)), 92);
    if (kind == QLatin1String("quarter"))
        return encodeJpeg(resizeLanczos(original, scaled(original.size(), 0.25)), 92);
    if (kind == QLatin1String("q60"))
        return encodeJpeg(original, 60);
    if (kind == QLatin1String("bmp"))
        return encodeBmp(original);
    if (kind == QLatin1String("gif"))
        return encodeGif(original);
    if (kind == QLatin1String("bright"))
        return encodeJpeg(brighten(original, 1.05), 92);
    if (kind == QLatin1String("crop"))
        return encodeJpeg(centralCrop(original, 0.9), 92);
    if (kind == QLatin1String("mirror"))
        return encodeJpeg(original.mirrored(true, false), 92);
    return {};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int longSide = 1600;
    unsigned seed = 7;
    int perSet = 0; // 0: every source
    bool everyday = false;
    QString outDir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--long-side") && i + 1 < args.size())
            longSide = args[++i].toInt();
        else if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
            seed = args[++i].toUInt();
        else if (args[i] == QLatin1String("--per-set") && i + 1 < args.size())
            perSet = args[++i].toInt();
        else if (args[i] == QLatin1String("--everyday"))
            everyday = true;
        else
            outDir = args[i];
    }
    if (outDir.isEmpty() || longSide < 16) {
        std::fprintf(stderr,
                     "usage: accuracy_corpus OUTDIR [--long-side N] [--seed N] [--per-set N]"
                     " [--everyday] < sources.tsv\n");
        return 2;
    }
    const QString folder = outDir + QStringLiteral("/folder");
    if (QDir(folder).exists() && !QDir(folder).isEmpty()) {
        std::fprintf(stderr, "%s is not empty\n", qPrintable(folder));
        return 1;
    }
    QDir().mkpath(folder);

    std::vector<Source> sources;
    QHash<QString, int> perSetCount;
    QTextStream in(stdin);
    for (QString line; in.readLineInto(&line);) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 2 || fields[0].isEmpty())
            continue;
        if (perSet > 0 && ++perSetCount[fields[0]] > perSet)
            continue;
        sources.push_back({fields[0], fields[1],
                           QStringLiteral("P%1").arg(sources.size() + 1, 3, 10, QLatin1Char('0'))});
    }

    // Names first, on this thread, so a seed always gives the same corpus.
    std::mt19937 random(seed);
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QSet<QString> taken;
    std::vector<std::vector<Output>> outputs(sources.size());
    for (size_t s = 0; s < sources.size(); ++s) {
        if (everyday) {
            for (const EverydayCorpus::File &f :
                 EverydayCorpus::draw(sources[s].path, sources[s].picture, random, taken))
                outputs[s].push_back({f.name, f.picture, f.kind});
            continue;
        }
        for (const char *k : kKinds) {
            const QString kind = QLatin1String(k);
            QString name;
            do {
                name.clear();
                for (int i = 0; i < 10; ++i)
                    name += alphabet[int(random() % unsigned(alphabet.size()))];
                name += QLatin1Char('.') + extensionOf(kind);
            } while (taken.contains(name));
            taken.insert(name);
            const QString picture = isNegative(kind) ? sources[s].picture + QLatin1Char('-') + kind
                                                     : sources[s].picture;
            outputs[s].push_back({name, picture, kind});
        }
    }

    std::vector<int> order(sources.size());
    std::iota(order.begin(), order.end(), 0);
    std::atomic<int> failures{0};
    std::vector<char> skipped(sources.size(), false);
    QtConcurrent::blockingMap(order, [&](int s) {
        const QImage working = loadWorkingPicture(sources[size_t(s)].path, longSide);
        if (working.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(sources[size_t(s)].path));
            ++failures;
            return;
        }
        if (nearlyFlat(working)) {
            std::fprintf(stderr, "left out, nearly one flat colour: %s\n",
                         qPrintable(sources[size_t(s)].path));
            skipped[size_t(s)] = true;
            return;
        }
        const std::vector<Output> &planned = outputs[size_t(s)];
        const QByteArray originalBytes =
            everyday ? EverydayCorpus::originalBytes(working, planned.front().kind)
                     : encodeJpeg(working, 92);
        // Every copy and negative is made from the original file, as a user's tool would.
        const QImage original =
            QImage::fromData(originalBytes).convertToFormat(QImage::Format_RGB32);
        for (const Output &out : planned) {
            const QByteArray bytes = everyday
                                         ? EverydayCorpus::render(original, originalBytes, out.kind)
                                         : render(original, originalBytes, out.kind);
            if (bytes.isEmpty() || !writeFile(folder + QLatin1Char('/') + out.name, bytes)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(out.name));
                ++failures;
            }
        }
    });
    if (failures > 0)
        return 1;

    QFile truth(outDir + QStringLiteral("/truth.tsv"));
    if (!truth.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream tsv(&truth);
    tsv << "name\tpicture\tkind\tset\tsource\n";
    size_t written = 0;
    size_t files = 0;
    for (size_t s = 0; s < sources.size(); ++s) {
        if (skipped[s])
            continue;
        ++written;
        files += outputs[s].size();
        for (const Output &out : outputs[s])
            tsv << out.name << '\t' << out.picture << '\t' << out.kind << '\t' << sources[s].set
                << '\t' << sources[s].path << '\n';
    }
    std::printf("%zu sources, %zu files in %s\n", written, files, qPrintable(folder));
    return 0;
}
