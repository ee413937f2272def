// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/everydaycorpus.h"

#include "bench/accuracyimaging.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace tovix {

using namespace AccuracyImaging;

namespace EverydayCorpus {

namespace {

// Plans a random mix of everyday picture files and produces their bytes. draw() settles names,
// picture labels and kinds for one source picture without touching pixels; originalBytes() then
// encodes the original, and render() makes the bytes of each planned file from it. The kind
// strings tie these steps together: a new one needs a branch in render(), which returns empty
// bytes for a kind it doesn't know.
struct Weighted
{
    const char *kind;
    int weight;
};

// About the mix of the folder a user tried: 81 copies of 129 pictures, 11 of
// them byte copies, and 8 look-alikes.
const Weighted kCopies[] = {
    {"identical", 14}, {"resized", 20},    {"q55", 15},    {"thumbnail", 12},
    {"crop2", 10},     {"screenshot", 12}, {"format", 17},
};
const char *const kLookAlikes[] = {"mirror", "crop50", "grey"};

// Weighted choice: subtracts each weight until the remainder falls inside one. The weights add up
// to 100, so r = 40 passes "identical" (26 left) and "resized" (6 left) and lands on "q55".
QString pick(std::mt19937 &random)
{
    int total = 0;
    for (const Weighted &w : kCopies)
        total += w.weight;
    int r = int(random() % unsigned(total));
    for (const Weighted &w : kCopies) {
        if (r < w.weight)
            return QLatin1String(w.kind);
        r -= w.weight;
    }
    return QStringLiteral("resized");
}

// "Aqua" for /usr/share/backgrounds/mate/nature/Aqua.jpg; a wallpaper
// package's "5120x2880.png" is named after its folder.
QString baseName(const QString &path)
{
    const QFileInfo info(path);
    QString base = info.completeBaseName();
    static const QRegularExpression sizeName(QStringLiteral("^[0-9]+x[0-9]+$"));
    if (sizeName.match(base).hasMatch()) {
        // Counting from the end, the fourth part is NAME and the second the image folder. A folder
        // ending in "_dark" adds a suffix, so the light and dark versions of a wallpaper get
        // different names.
        const QStringList parts = path.split(QLatin1Char('/'));
        // .../wallpapers/NAME/contents/images/5120x2880.png
        if (parts.size() >= 4)
            base =
                parts[parts.size() - 4] + (parts[parts.size() - 2].endsWith(QLatin1String("_dark"))
                                               ? QStringLiteral("-dark")
                                               : QString());
    }
    return base;
}

// Kinds not listed here are JPEG files, plain "original" included.
QString extensionOf(const QString &kind, const QString &originalExtension)
{
    if (kind == QLatin1String("original-bmp"))
        return QStringLiteral("bmp");
    if (kind == QLatin1String("original-gif"))
        return QStringLiteral("gif");
    if (kind == QLatin1String("identical"))
        return originalExtension;
    return QStringLiteral("jpg");
}

// Keeps each side at one pixel or more, so a tiny picture never scales to an empty size.
QSize scaled(QSize size, double f)
{
    return QSize(qMax(1, int(std::lround(size.width() * f))),
                 qMax(1, int(std::lround(size.height() * f))));
}

// Numbers repeated names from 2: "Aqua.jpg", "Aqua 2.jpg", "Aqua 3.jpg". The set holds full names,
// so "Aqua.bmp" is still free then. It must be shared by all calls that fill the same folder.
QString unique(const QString &stem, const QString &extension, QSet<QString> &taken)
{
    QString name = stem + QLatin1Char('.') + extension;
    for (int n = 2; taken.contains(name); ++n)
        name = QStringLiteral("%1 %2.%3").arg(stem).arg(n).arg(extension);
    taken.insert(name);
    return name;
}

} // namespace

// The same generator state and the same taken names give the same files. Adding, removing or
// reordering a use of random changes what is drawn after it, for later pictures too.
std::vector<File> draw(const QString &sourcePath, const QString &picture, std::mt19937 &random,
                       QSet<QString> &taken)
{
    const QString base = baseName(sourcePath);
    std::vector<File> files;
    // Out of 100 originals, about 85 are JPEG, 8 BMP and 7 GIF.
    const auto format = random() % 100;
    const QString originalKind = format < 85   ? QStringLiteral("original")
                                 : format < 93 ? QStringLiteral("original-bmp")
                                               : QStringLiteral("original-gif");
    const QString originalExtension = extensionOf(originalKind, {});
    files.push_back({unique(base, originalExtension, taken), picture, originalKind});

    // 55 % of pictures get no copy, 30 % one, 10 % two and 5 % three: 0.65 on average, or about 84
    // for 129 pictures.
    const auto c = random() % 100;
    const int copies = c < 55 ? 0 : c < 85 ? 1 : c < 95 ? 2 : 3;
    for (int i = 0; i < copies; ++i) {
        QString kind = pick(random);
        if (kind == QLatin1String("format")) {
            // The same picture in a format the original is not in.
            const QString formats[] = {QStringLiteral("as-bmp"), QStringLiteral("as-gif"),
                                       QStringLiteral("as-jpeg")};
            do
                kind = formats[random() % 3];
            // Draws again while the format matches the original's. JPEG needs its own case because
            // the kind ends in "jpeg" but the extension is "jpg". One of the three is ruled out,
            // so two remain to choose from.
            while (kind.endsWith(originalExtension == QLatin1String("jpg") ? QStringLiteral("jpeg")
                                                                           : originalExtension));
        }
        // extensionOf() has no case for the "as-" kinds, so BMP and GIF are settled here and
        // "as-jpeg" falls through to "jpg".
        const QString extension = kind == QLatin1String("as-bmp") ? QStringLiteral("bmp")
                                  : kind == QLatin1String("as-gif")
                                      ? QStringLiteral("gif")
                                      : extensionOf(kind, originalExtension);
        const QString stem = kind == QLatin1String("identical")   ? base + QStringLiteral(" (copy)")
                             : kind == QLatin1String("thumbnail") ? base + QStringLiteral("_thumb")
                             : kind == QLatin1String("screenshot")
                                 ? QStringLiteral("Screenshot ") + base
                                 : base + QStringLiteral("_") + kind;
        files.push_back({unique(stem, extension, taken), picture, kind});
    }
    if (random() % 1000 < 65) {
        const QString kind = QLatin1String(kLookAlikes[random() % std::size(kLookAlikes)]);
        // A look-alike gets a picture label of its own, such as "X-mirror" for picture X, so it
        // counts as a different picture and not as a copy.
        files.push_back({unique(base + QStringLiteral("_") + kind, QStringLiteral("jpg"), taken),
                         picture + QLatin1Char('-') + kind, kind});
    }
    return files;
}

QByteArray originalBytes(const QImage &working, const QString &kind)
{
    if (kind == QLatin1String("original-bmp"))
        return encodeBmp(working);
    if (kind == QLatin1String("original-gif"))
        return encodeGif(working);
    return encodeJpeg(working, 92);
}

// Takes the original both as pixels and as encoded bytes: changed kinds are encoded anew from the
// pixels, while originals and "identical" copies return the bytes untouched and so match exactly.
QByteArray render(const QImage &original, const QByteArray &originalBytes, const QString &kind)
{
    if (kind.startsWith(QLatin1String("original")) || kind == QLatin1String("identical"))
        return originalBytes;
    if (kind == QLatin1String("resized")) {
        // Somewhere between 40 and 80 %, as the picture's own hash decides.
        const double f = 0.4 + double(qHash(originalBytes.left(4096)) % 41) / 100.0;
        // The remainder runs from 0 to 40. At 17, f is 0.57 and a 2000 × 1000 picture becomes 1140
        // × 570.
        return encodeJpeg(resizeLanczos(original, scaled(original.size(), f)), 88);
    }
    if (kind == QLatin1String("q55"))
        return encodeJpeg(original, 55);
    // Fits the picture inside the square and keeps its shape: 2048 × 1536 becomes 256 × 192.
    if (kind == QLatin1String("thumbnail"))
        return encodeJpeg(original.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                          75);
    // Keeping 0.96 of each side trims about 2 % from every edge: 20 pixels at either end of 1000.
    if (kind == QLatin1String("crop2"))
        return encodeJpeg(centralCrop(original, 0.96), 90);
    if (kind == QLatin1String("screenshot"))
        // Shown full screen on a 1366 × 768 display and captured.
        return encodeJpeg(original.scaled(1366, 768, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                          90);
    if (kind == QLatin1String("as-bmp"))
        return encodeBmp(original);
    if (kind == QLatin1String("as-gif"))
        return encodeGif(original);
    if (kind == QLatin1String("as-jpeg"))
        return encodeJpeg(original, 92);
    if (kind == QLatin1String("mirror"))
        return encodeJpeg(original.mirrored(true, false), 92);
    if (kind == QLatin1String("crop50"))
        return encodeJpeg(centralCrop(original, 0.5), 92);
    if (kind == QLatin1String("grey"))
        return encodeJpeg(original.convertToFormat(QImage::Format_Grayscale8)
                              .convertToFormat(QImage::Format_RGB32),
                          92);
    return {};
}

} // namespace EverydayCorpus

} // namespace tovix
