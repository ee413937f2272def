// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QSize>

namespace tovix {

// The picture size an HEVC sequence parameter set (one NAL unit, its header
// included) tells a decoder to allocate: libde265 takes it from there, not
// from the sizes a HEIF file's properties declare. Invalid for anything
// that is no such set or is cut short.
namespace HevcSequence {
QSize pictureSize(QByteArrayView nalUnit);
// NAL units, each after a big-endian length of lengthBytes (1, 2 or 4): the
// largest size any sequence parameter set among them gives, or an empty size.
QSize largestIn(QByteArrayView units, int lengthBytes);
} // namespace HevcSequence

} // namespace tovix
