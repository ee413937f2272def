// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QtGlobal>

namespace tovix {

class Plan;

// Which moves of a plan are ticked before the user looks, chosen on the
// accuracy corpora (bench/firsttickbench.cpp, docs/benchmarks.md): the
// moves most often wrong are those between pictures of other proportions,
// those whose pair agreed barely past the threshold, those whose pictures'
// colours differ (a greyscale version, a colour variant of a series, which
// the brightness samples cannot tell from a copy), and those whose kept file
// itself moves, a chain the run never checked end to end.
namespace FirstTicks {

// Percent of the sample points that must agree.
constexpr qint64 kAgreed = 90;
constexpr qint64 kAgreedThroughMovingFile = 97;
constexpr qint64 kStrictlyAgreedThroughMovingFile = 80;
// The largest colour difference of a cell (ColourSignature::difference).
constexpr int kColourDifference = 6;

// A move of two files of the same bytes is ticked; otherwise its pictures
// must have the same proportions and colours no further apart than 6
// (ColourSignature::difference), and its pair have agreed on at least 90 %
// of the sample points. When the kept file itself moves, 97 %, and 80 % of
// them within the stricter tolerance (PairSignals). A signal the plan does
// not have (a run from a journal written before it kept them) does not untick.
bool ticked(const Plan &plan, int move);

// Width to height alike within 1 %, and within one pixel of the smaller
// side, as a picture resized and rounded keeps it; sizes not known count as
// alike.
bool sameProportions(QSize a, QSize b);

} // namespace FirstTicks

} // namespace tovix
