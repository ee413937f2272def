// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

namespace tovix {

namespace Module1 {

// The part of a file name after its last "."; empty when there is none.
// Works on the file system's own bytes: "." never occurs inside a multi-byte
// character of UTF-8 or Shift-JIS, so the byte search finds the same dot.
QByteArray GetExt(const QByteArray &fileName);

// True when the extension, upper-cased, is JPG, JPEG, GIF or BMP.
bool isImageName(const QByteArray &fileName);

} // namespace Module1

} // namespace tovix
