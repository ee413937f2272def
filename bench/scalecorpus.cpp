// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a flat folder of many small pictures, as a messenger's image folder
// or a folder of screenshots holds them, for the scale series of the speed
// benchmark, and a ground-truth file beside it.
//
//   scale_corpus [--width W] FOLDER COUNT [SEED]
//
// COUNT files in all: 640 × 480 JPEGs of distinct content, and a half-size
// copy (320 × 240) of one original in ten. FOLDER.truth.tsv lists
// "name<TAB>group". The same COUNT, SEED and width always give the same files.
// --width paints the pictures W pixels wide (three quarters as high) instead:
// smaller files, so that a folder of hundreds of thousands stays in the page
// cache (320 makes files of about a quarter of the bytes).
//
// Afterwards the folder is checked with the engine's own decoder and likeness
// test at the default settings: every copy must be judged the same as its
// original, and no two originals of a sample must be. The margins are printed
// (the most samples any two distinct originals agree on, the fewest any copy
// agrees on); a failed check exits with 1.

#include "scan/decode/picturedecoder.h"
#include "scan/likeness/comparesettings.h"
#include "scan/likeness/likeness.h"
#include "scan/run/picslots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>

using namespace tovix;

namespace {

// The pictures' size: 640 × 480 unless asked for another width.
int kWidth = 640;
int kHeight = 480;
// Originals checked pair by pair against each other.
constexpr int kCheckedOriginals = 2000;

struct Original
{
    int index;
    QString name;
    QString copyName; // empty without a copy
};

// A colour whose brightness is spread evenly over the whole range, so that
// two pictures' blocks agree within the default tolerance only by chance.
QColor anyColour(QRandomGenerator &random)
{
    const int level = random.bounded(256);
    auto channel = [&](int spread) {
        return qBound(0, level + random.bounded(-spread, spread + 1), 255);
    };
    return QColor(channel(60), channel(25), channel(90));
}

// A layout of soft-edged blocks, each with a gentle gradient, a few sharp
// strokes and small shapes on top, and fine noise: the decoder meets real
// entropy, blocks are small enough that every sample point of the likeness
// test sees its own, and edges are soft enough that a half-size copy still
// agrees at nearly every point.
QImage picture(QRandomGenerator &random)
{
    const int columns = random.bounded(14, 21);
    const int rows = random.bounded(11, 16);
    // Painted at a quarter of the size, then enlarged smoothly: soft edges.
    QImage layout(kWidth / 4, kHeight / 4, QImage::Format_RGB32);
    {
        QPainter painter(&layout);
        for (int c = 0; c < columns; ++c) {
            for (int r = 0; r < rows; ++r) {
                const QRect cell(c * layout.width() / columns, r * layout.height() / rows,
                                 (c + 1) * layout.width() / columns - c * layout.width() / columns,
                                 (r + 1) * layout.height() / rows - r * layout.height() / rows);
                QLinearGradient shade(cell.topLeft(),
                                      random.bounded(2) ? cell.bottomLeft() : cell.topRight());
                const QColor colour = anyColour(random);
                shade.setColorAt(0, colour);
                shade.setColorAt(1, colour.lighter(random.bounded(95, 125)));
                painter.fillRect(cell, shade);
            }
        }
    }
    QImage image = layout.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 12; ++i) {
            const QColor colour = anyColour(random);
            const QPoint at(random.bounded(kWidth), random.bounded(kHeight));
            if (i % 2 == 0) {
                painter.setPen(QPen(colour, random.bounded(1, 3)));
                painter.drawLine(at, at + QPoint(random.bounded(-90, 90), random.bounded(-60, 60)));
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(QRect(at, QSize(random.bounded(4, 18), random.bounded(4, 18))));
            }
        }
    }
    for (int y = 0; y < kHeight; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const quint32 n = random.generate();
            auto jitter = [n](int c, int shift) {
                return qBound(0, c + int((n >> shift) % 11) - 5, 255);
            };
            line[x] = qRgb(jitter(qRed(line[x]), 0), jitter(qGreen(line[x]), 8),
                           jitter(qBlue(line[x]), 16));
        }
    }
    return image;
}

bool saveJpeg(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(85);
    return writer.write(image);
}

// A name the file system lists in no particular order, unique per index.
QString nameFor(QRandomGenerator &random, int index, const char *kind)
{
    return QString::number(random.generate64() % 2176782336u, 36).rightJustified(6, '0') + '-' +
           QString::number(index, 36) + kind + ".jpg";
}

LumaGrid gridOf(const PictureDecoder &decoder, const QString &path, int step)
{
    const DecodeResult decoded =
        decoder.decodeCanvas(QFile::encodeName(path), PicSlots::kCanvasSide);
    return decoded.ok ? sampleGrid(decoded.image, step) : LumaGrid{};
}

int agreeing(const LumaGrid &a, const LumaGrid &b, int tolerance)
{
    const GridBounds bounds = boundsFor(a, tolerance);
    int count = 0;
    for (size_t i = 0; i < b.values.size() && i < bounds.lower.size(); ++i)
        count += bounds.lower[i] <= b.values[i] && b.values[i] <= bounds.upper[i];
    return count;
}

// The engine's verdicts on the corpus: false when it would not be what the
// truth file says.
bool check(const QString &folder, const QList<Original> &originals)
{
    const CompareSettings defaults;
    const PictureDecoder decoder;
    std::atomic<int> copiesMissed{0}, fewestAgreeing{1 << 30}, failures{0};
    QList<Original> withCopy;
    for (const Original &original : originals)
        if (!original.copyName.isEmpty())
            withCopy << original;
    QtConcurrent::blockingMap(withCopy, [&](const Original &original) {
        const LumaGrid a = gridOf(decoder, folder + '/' + original.name, defaults.step);
        const LumaGrid b = gridOf(decoder, folder + '/' + original.copyName, defaults.step);
        if (a.values.empty() || b.values.empty()) {
            ++failures;
            return;
        }
        // The scan may meet either file first: both directions must agree.
        if (!compareGrids(a, b, defaults.tolerance, defaults.threshold) ||
            !compareGrids(b, a, defaults.tolerance, defaults.threshold))
            ++copiesMissed;
        const int n =
            std::min(agreeing(a, b, defaults.tolerance), agreeing(b, a, defaults.tolerance));
        for (int seen = fewestAgreeing; n < seen && !fewestAgreeing.compare_exchange_weak(seen, n);)
            ;
    });

    const int checked = std::min(int(originals.size()), kCheckedOriginals);
    std::vector<LumaGrid> grids(static_cast<size_t>(checked));
    std::vector<int> positions(static_cast<size_t>(checked));
    std::iota(positions.begin(), positions.end(), 0);
    QtConcurrent::blockingMap(positions, [&](int i) {
        grids[size_t(i)] = gridOf(decoder, folder + '/' + originals.at(i).name, defaults.step);
    });
    std::atomic<qint64> alike{0};
    std::atomic<int> mostAgreeing{0};
    QtConcurrent::blockingMap(positions, [&](int i) {
        if (grids[size_t(i)].values.empty()) {
            ++failures;
            return;
        }
        int most = 0;
        for (int j = i + 1; j < checked; ++j) {
            if (grids[size_t(j)].values.empty())
                continue;
            alike += compareGrids(grids[size_t(i)], grids[size_t(j)], defaults.tolerance,
                                  defaults.threshold);
            most = std::max(most, agreeing(grids[size_t(i)], grids[size_t(j)], defaults.tolerance));
        }
        for (int seen = mostAgreeing;
             most > seen && !mostAgreeing.compare_exchange_weak(seen, most);)
            ;
    });

    const size_t samples = grids.empty() ? 0 : grids.front().values.size();
    std::printf("check: %lld copies judged the same as their originals, %d missed, fewest "
                "agreeing samples %d of %zu\n",
                qint64(withCopy.size()), int(copiesMissed), int(fewestAgreeing), samples);
    std::printf("check: %lld pairs of distinct originals, %lld judged the same, most agreeing "
                "samples %d of %zu\n",
                qint64(checked) * (checked - 1) / 2, qint64(alike), int(mostAgreeing), samples);
    if (failures)
        std::printf("check: %d files did not decode\n", int(failures));
    return copiesMissed == 0 && alike == 0 && failures == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() > 2 && args.at(1) == QLatin1String("--width")) {
        kWidth = args.at(2).toInt();
        kHeight = kWidth * 3 / 4;
        args.remove(1, 2);
    }
    if (args.size() < 3 || args.at(2).toInt() < 1 || kWidth < 64) {
        std::fprintf(stderr, "usage: scale_corpus [--width W] FOLDER COUNT [SEED]\n");
        return 2;
    }
    const QString folder = QDir(args.at(1)).absolutePath();
    const int count = args.at(2).toInt();
    const quint32 seed = args.size() > 3 ? args.at(3).toUInt() : 1;
    QDir().mkpath(folder);

    // One copy per ten originals, COUNT files in all.
    const int originalCount = int((qint64(count) * 10 + 10) / 11);
    const int copies = count - originalCount;
    QList<Original> originals;
    for (int i = 0; i < originalCount; ++i)
        originals.append({i, {}, {}});

    std::atomic<int> written{0};
    QtConcurrent::blockingMap(originals, [&](Original &original) {
        QRandomGenerator random(seed * 1000003u + quint32(original.index) * 2654435761u);
        const QImage image = picture(random);
        original.name = nameFor(random, original.index, "");
        written += saveJpeg(image, folder + '/' + original.name);
        if (original.index % 10 == 0 && original.index / 10 < copies) {
            original.copyName = nameFor(random, original.index, "h");
            written += saveJpeg(image.scaled(kWidth / 2, kHeight / 2, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation),
                                folder + '/' + original.copyName);
        }
    });
    if (written != count) {
        std::fprintf(stderr, "scale_corpus: wrote %d of %d files\n", int(written), count);
        return 1;
    }

    QStringList truth;
    for (const Original &original : std::as_const(originals)) {
        truth << original.name + '\t' + QString::number(original.index);
        if (!original.copyName.isEmpty())
            truth << original.copyName + '\t' + QString::number(original.index);
    }
    truth.sort();
    QFile file(QDir::cleanPath(folder) + ".truth.tsv");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(truth.join('\n').toUtf8() + '\n') < 0)
        return 1;
    std::printf("%d files written to %s\n", count, qPrintable(folder));
    return check(folder, originals) ? 0 : 1;
}
