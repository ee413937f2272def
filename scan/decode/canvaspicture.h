// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/coloursignature.h"
#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/likeness/likeness.h"

#include <QByteArray>

#include <memory>

namespace tovix {

// One file of a run decoded onto its canvas: the canvas (as the decoder's
// image), its natural size, the identity of the file read or the failure, and
// the canvas sampled at the run's step, its colour beside. The one producer of
// what a slot shows and what a verdict reads, for the decoders ahead and for a
// redraw alike.
struct CanvasPicture
{
    DecodeResult decoded; // image is the canvas
    std::shared_ptr<const LumaGrid> grid;
    ColourSignature colour; // made with the grid
};

// With gridStep 0 the canvas is not sampled (a picture wanted for display
// only). The file is named relative to an open folder (or AT_FDCWD and a path).
// With no stretch given, the engine's own. A file `known` knows is not read
// (DecodeResult::known).
std::shared_ptr<const CanvasPicture>
produceCanvasPicture(const PictureDecoder &decoder, int dirFd, const QByteArray &name, int side,
                     int gridStep, StretchFunction stretch = nullptr,
                     const PictureDecoder::KnownFile &known = {});

} // namespace tovix
