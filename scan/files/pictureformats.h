// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovix {

// The picture formats a run looks at: which names the listing takes, by
// their extension, and which contents the decoder reads. The standard
// choice is JPEG, GIF and BMP with the filter of today (".jpg", ".jpeg",
// ".gif", ".bmp"); asked for more, the listing also takes ".jpe" and the
// extensions of each chosen format. A file's content, not its name, decides
// how it is decoded.
class PictureFormats
{
public:
    enum Format : unsigned {
        Jpeg = 1u << 0,
        Gif = 1u << 1,
        Bmp = 1u << 2,
        Png = 1u << 3,
        Webp = 1u << 4,
        Tiff = 1u << 5,
        Heic = 1u << 6, // HEIC and HEIF
    };

    PictureFormats() = default;
    static PictureFormats standard() { return {}; }
    static PictureFormats all();

    bool has(Format format) const { return (m_formats & format) != 0; }
    bool isStandard() const { return m_formats == standard().m_formats; }

    // The filter by extension, case-insensitive.
    bool lists(const QByteArray &fileName) const;
    // A name some choice would list and this one does not: a picture file
    // the run leaves alone.
    bool leavesOut(const QByteArray &fileName) const;
    // Whether the content Qt's reader names so ("jpeg", "png", "tiff", ...)
    // is decoded.
    bool decodes(const QByteArray &qtFormat) const;

    // A list as the command line takes it: names from allNames(), separated
    // by commas, or "all". False for anything else, `bad` then the name that
    // is not one (empty for an empty list).
    static bool parse(const QString &list, PictureFormats &formats, QString &bad);
    // "jpeg", "gif", "bmp", "png", "webp", "tiff", "heic".
    static QStringList allNames();
    QStringList names() const;
    // One bit a format, as a store of earlier decodes records the choice.
    unsigned bits() const { return m_formats; }

    bool operator==(const PictureFormats &o) const { return m_formats == o.m_formats; }
    bool operator!=(const PictureFormats &o) const { return m_formats != o.m_formats; }

private:
    explicit PictureFormats(unsigned formats) : m_formats(formats) {}
    unsigned m_formats = Jpeg | Gif | Bmp;
};

} // namespace tovix
