// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <array>

namespace tovix {

// The colour of a canvas in a few bytes: the mean colour difference (BT.601
// Cb and Cr) of each cell of a 4 × 4 grid. The samples a verdict reads are
// brightness alone, so a greyscale version or a colour variant of a picture
// agrees there as a copy does; their colours do not. Made beside the samples
// at decode time, kept with them (and in the store), and read only by a
// plan's first ticks, never by a verdict.
struct ColourSignature
{
    static constexpr int kCells = 4;
    static constexpr int kBytes = 2 * kCells * kCells;

    // Cb then Cr of each cell, row by row, rounded to whole units.
    std::array<qint8, kBytes> chroma{};
    bool known = false;

    static ColourSignature of(const QImage &canvas);
    // From kBytes bytes as `chroma` holds them (a store entry's).
    static ColourSignature fromBytes(const char *bytes);

    // How far two pictures' colours lie apart: the largest difference of a
    // cell, |ΔCb| + |ΔCr|; -1 when either is not known.
    static int difference(const ColourSignature &a, const ColourSignature &b);
};

} // namespace tovix
