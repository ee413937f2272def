// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/getext.h"

namespace tovix {

namespace Module1 {

QByteArray GetExt(const QByteArray &fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    if (dot < 0)
        return {};
    // "a.b.jpg" gives "jpg" and ".gif" gives "gif"; a name ending in its dot gives an empty
    // result, like one without a dot.
    return fileName.mid(dot + 1);
}

bool isImageName(const QByteArray &fileName)
{
    const QByteArray ext = GetExt(fileName).toUpper();
    return ext == "JPG" || ext == "JPEG" || ext == "GIF" || ext == "BMP";
}

} // namespace Module1

} // namespace tovix
