// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the fuzz targets, made from the test fixtures.
// Usage: tovix_makecorpus CORPUS_FOLDER (its decode/ subfolder is filled).

#include "pictures/animatedpictures.h"
#include "pictures/heifencoder.h"
#include "pictures/tiffwriter.h"
#include "tests/support/badpictures.h"
#include "tests/support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

using namespace tovix;

using namespace BadPictures;
using Fixtures::encode;
using Fixtures::pattern;

// Writes the seeds one by one and stops at the first that fails, leaving those already written.
// Returns 2 for a wrong number of arguments and 1 when a seed cannot be written or the CMYK
// fixture cannot be read.
int main(int argc, char **argv)
{
    // Has to be set before the application object is made, which picks its platform plugin then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Counted after the application object is made, because Qt takes the options it knows out of
    // argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir root(QFile::decodeName(argv[1]));
    // Makes missing parent folders too, and an existing folder is fine. If it cannot be made, the
    // first put fails and ends the program.
    root.mkpath(QStringLiteral("decode"));
    const QDir decode(root.filePath(QStringLiteral("decode")));
    // WriteOnly empties an existing file, so a second run replaces seeds of the same name. Others
    // in the folder stay.
    auto put = [&](const char *name, const QByteArray &content) {
        QFile file(decode.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            std::exit(1);
        }
    };

    const QSize small(16, 12);
    const QImage picture = pattern(1, small);
    const QByteArray bmp24 = encode(picture, "bmp");
    const QByteArray gif = encode(picture, "gif");
    const QByteArray jpg = jpeg(picture);
    put("bmp24.bmp", bmp24);
    // Qt writes a BMP at the image's own depth for these formats, so converting first gives 8 bits
    // and then 1 bit a pixel, each with a colour table.
    put("bmp8.bmp", encode(picture.convertToFormat(QImage::Format_Indexed8), "bmp"));
    put("bmp1.bmp", encode(picture.convertToFormat(QImage::Format_Mono), "bmp"));
    put("bmp32.bmp", bmp(picture, 32));
    put("bmp-topdown.bmp", bmp(picture, 24, true));
    // The cut and resized variants start from bytes that are also stored whole, here those of
    // bmp24.bmp.
    put("bmp-truncated.bmp", truncated(bmp24));
    // The claim is 3.6 billion pixels, or 14.4 billion bytes at four bytes each, over the data of
    // a 16 by 12 picture.
    put("bmp-60000.bmp", withBmpSize(bmp24, 60000, 60000));
    put("gif.gif", gif);
    put("gif-frames.gif", gifFrames({picture, pattern(2, small)}));
    QImage holed = picture;
    holed.setPixel(3, 3, qRgb(1, 2, 3));
    // The colour must be the one set at (3, 3) above, or that pixel would not be the hole.
    put("gif-transparent.gif", transparentGif(holed, qRgb(1, 2, 3)));
    put("gif-truncated.gif", truncated(gif));
    put("jpeg.jpg", jpg);
    put("jpeg-progressive.jpg", jpeg(picture, true));
    put("jpeg-grey.jpg", jpeg(picture.convertToFormat(QImage::Format_Grayscale8)));
    // EXIF orientation 6 asks for a quarter turn: the stored 16 by 12 is shown as 12 by 16.
    put("jpeg-exif6.jpg", jpeg(picture, false, 6));
    put("jpeg-truncated.jpg", truncated(jpg));
    put("jpeg-60000.jpg", withJpegSize(jpg, 60000, 60000));
    // Headers that ask for too much of every format, and JPEGs that libjpeg
    // buffers whole: progressive, multi-scan, and with more scans than allowed.
    put("gif-screen-65535.gif", withGifSize(gif, 65535, 65535, 16, 12));
    // A GIF gives its screen and each frame a size of their own in 16-bit fields, so 65535 is the
    // most either can claim. The seed before this one enlarges the screen, this one the frame.
    put("gif-frame-65535.gif", withGifSize(gif, 16, 12, 65535, 65535));
    put("jpeg-progressive-large.jpg", jpeg(pattern(3, QSize(200, 150)), true));
    put("jpeg-progressive-32000.jpg", progressiveBomb(32000, 32000));
    put("jpeg-multiscan.jpg", multiScanBomb(16, 16));
    put("jpeg-multiscan-32000.jpg", multiScanBomb(32000, 32000));
    // At 64 by 64 the size is modest, so the number of scans is what goes too far.
    put("jpeg-scans-101.jpg", scanBomb(101, 64, 64));
    // The formats a run reads when asked: plain, transparent, of several
    // frames, cut short, and with headers that claim too much; a still WebP
    // larger than twice the canvas goes through libwebp's scaled decode.
    QImage clear = picture.convertToFormat(QImage::Format_ARGB32);
    // Alpha 0 needs the ARGB32 conversion above; a format without an alpha channel could not hold
    // it.
    clear.setPixel(3, 3, qRgba(0, 0, 0, 0));
    const QList<QImage> frames{picture, pattern(2, small)};
    const QByteArray png = encode(picture, "png");
    put("png.png", png);
    put("png-alpha.png", encode(clear, "png"));
    put("png-16bit.png", encode(picture.convertToFormat(QImage::Format_RGBA64), "png"));
    put("png-indexed.png", encode(picture.convertToFormat(QImage::Format_Indexed8), "png"));
    put("png-animated.png", AnimatedPictures::png(frames));
    put("png-truncated.png", truncated(png));
    put("png-60000.png", withPngSize(png, 60000, 60000));
    const QByteArray webp = encode(picture, "webp");
    put("webp.webp", webp);
    // Quality 100 makes Qt's WebP writer switch to lossless coding.
    put("webp-lossless.webp", encode(picture, "webp", 100));
    put("webp-alpha.webp", encode(clear, "webp"));
    put("webp-animated.webp", AnimatedPictures::webp(frames));
    const QImage large = pattern(3, QSize(300, 240));
    put("webp-large.webp", encode(large, "webp", 50));
    QImage largeClear = large.convertToFormat(QImage::Format_ARGB32);
    // Overwrites the whole pattern with transparent pixels, so only the size of the large picture
    // is kept.
    largeClear.fill(qRgba(0, 0, 0, 0));
    put("webp-large-alpha.webp", encode(largeClear, "webp", 50));
    put("webp-truncated.webp", truncated(webp));
    // WebP's frame headers hold a side in 14 bits, which makes 16383 the largest.
    put("webp-16383.webp", withWebpSize(webp, 16383, 16383));
    const QByteArray tiff = TiffWriter::encode({picture});
    put("tiff.tif", tiff);
    put("tiff-alpha.tif", TiffWriter::encode({clear}));
    put("tiff-pages.tif", TiffWriter::encode(frames));
    // The same picture from Qt's own TIFF writer, beside the one from TiffWriter.
    put("tiff-qt.tif", encode(picture, "tiff"));
    put("tiff-truncated.tif", truncated(tiff));
    put("tiff-60000.tif", TiffWriter::withSize(tiff, 60000, 60000));
    const QByteArray heic = HeifEncoder::encode(picture);
    put("heic.heic", heic);
    put("heic-alpha.heic", HeifEncoder::encode(clear));
    put("heic-burst.heic", HeifEncoder::encode(frames, 1));
    put("heic-truncated.heic", truncated(heic));
    put("heic-60000.heic", withHeifSize(heic, 60000, 60000));
    put("heic-grid-1025.heic", heifGrid(1025));
    put("heic-grid-2048.heic", heifGrid(200, 2048));
    put("heic-sequence-60000.heic", heifSequenceClaiming(60000, 60000, false));
    put("heic-inband-60000.heic", heifSequenceClaiming(60000, 60000, true));
    // The path is fixed at build time. This seed is copied as it is and comes last, so a missing
    // fixture returns 1 with the other seeds already written.
    QFile cmyk(QStringLiteral(TOVIX_TEST_DATA "/cmyk-quadrants.jpg"));
    if (!cmyk.open(QIODevice::ReadOnly))
        return 1;
    put("jpeg-cmyk.jpg", cmyk.readAll());
    return 0;
}
