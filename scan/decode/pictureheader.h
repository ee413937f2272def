#pragma once

#include <QByteArray>
#include <QSize>
#include <QtGlobal>

// What a picture file's headers ask of a decoder, read by this program itself
// before any decoder sees the file, so a file that would take too much memory
// or time is refused from a few bytes. Reads JPEG, GIF and BMP headers; the
// format is the one Qt's reader found by content.
struct PictureHeader
{
    bool valid = false; // the headers were found and read
    // The largest picture the decoder will make: a JPEG's frame, a BMP's
    // header, a GIF's logical screen or its first frame, whichever is larger.
    QSize size;
    // JPEG: progressive, a first scan without every colour component, or more
    // than one scan. libjpeg then keeps coefficients for the whole picture at
    // full size, whatever the size it is asked to decode to.
    bool buffersWholeImage = false;
    qint64 coefficientBytes = 0; // those buffers, as libjpeg sizes them
    int scans = 0;               // JPEG: start-of-scan markers before the end

    static PictureHeader readJpeg(const QByteArray &content);
    static PictureHeader readGif(const QByteArray &content);
    static PictureHeader readBmp(const QByteArray &content);
    // By the format name QImageReader gives: "jpeg", "gif" or "bmp".
    static PictureHeader read(const QByteArray &content, const QByteArray &format);
};
