// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/pictureformats.h"

#include "scan/files/getext.h"

#include <initializer_list>

namespace tovix {

namespace {

// One table ties each format's bit to its command-line name, its name in Qt's reader and its
// extensions, and the methods below answer by walking it. Only the standard choice lists files
// another way, through Module1::isImageName. Listing goes by a name's extension and decoding by
// the content's format name, both against the same bits.
struct Known
{
    PictureFormats::Format format;
    const char *name;   // on the command line
    const char *qtName; // the name Qt's reader gives the content; none for HEIF
    std::initializer_list<const char *> extensions; // lower case
};

const Known kKnown[] = {
    {PictureFormats::Jpeg, "jpeg", "jpeg", {"jpg", "jpeg", "jpe"}},
    {PictureFormats::Gif, "gif", "gif", {"gif"}},
    {PictureFormats::Bmp, "bmp", "bmp", {"bmp"}},
    {PictureFormats::Png, "png", "png", {"png"}},
    {PictureFormats::Webp, "webp", "webp", {"webp"}},
    {PictureFormats::Tiff, "tiff", "tiff", {"tif", "tiff"}},
    {PictureFormats::Heic, "heic", nullptr, {"heic", "heif"}},
};

} // namespace

PictureFormats PictureFormats::all()
{
    unsigned formats = 0;
    for (const Known &known : kKnown)
        formats |= known.format;
    return PictureFormats(formats);
}

bool PictureFormats::lists(const QByteArray &fileName) const
{
    // The standard choice keeps the filter of today, which leaves ".jpe" out.
    if (isStandard())
        return Module1::isImageName(fileName);
    // The table's extensions are lower case, so the name's is lowered before comparing.
    const QByteArray ext = Module1::GetExt(fileName).toLower();
    if (ext.isEmpty())
        return false;
    for (const Known &known : kKnown)
        if (has(known.format))
            for (const char *extension : known.extensions)
                if (ext == extension)
                    return true;
    return false;
}

bool PictureFormats::leavesOut(const QByteArray &fileName) const
{
    // all() is never the standard choice, so it goes by the table: "a.png" is left out while PNG
    // is not chosen.
    return !lists(fileName) && all().lists(fileName);
}

bool PictureFormats::decodes(const QByteArray &qtFormat) const
{
    // HEIC has no Qt name and is skipped, so this answers false for its content even when it is
    // chosen.
    for (const Known &known : kKnown)
        if (known.qtName && qtFormat == known.qtName)
            return has(known.format);
    return false;
}

bool PictureFormats::parse(const QString &list, PictureFormats &formats, QString &bad)
{
    bad.clear();
    if (list == QLatin1String("all")) {
        formats = all();
        return true;
    }
    unsigned chosen = 0;
    // split() keeps empty parts, so "gif," is refused with an empty `bad`; so is "all" inside a
    // longer list. `formats` is written only once every name is known: "gif,png" gives 2 | 8 = 10,
    // and a repeated name changes nothing.
    for (const QString &name : list.split(QLatin1Char(','))) {
        unsigned format = 0;
        for (const Known &known : kKnown)
            if (name == QLatin1String(known.name))
                format = known.format;
        if (!format) {
            bad = name;
            return false;
        }
        chosen |= format;
    }
    formats = PictureFormats(chosen);
    return true;
}

QStringList PictureFormats::allNames()
{
    return all().names();
}

QStringList PictureFormats::names() const
{
    QStringList names;
    for (const Known &known : kKnown)
        if (has(known.format))
            names << QLatin1String(known.name);
    return names;
}

} // namespace tovix
