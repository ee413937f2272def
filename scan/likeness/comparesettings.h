// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tovix {

// ChkItti's three states, as the window, the settings file and the journal
// hold them.
namespace Itti {
constexpr int Unticked = 0;
constexpr int Ticked = 1; // exact matches only
constexpr int Greyed = 2;
} // namespace Itti

// The comparison settings as the window's controls hold them.
struct CompareSettings
{
    int tolerance = 30;        // ScrIro, 0..50
    int step = 10;             // ScrSeido, 1..20
    int threshold = 80;        // ScrHantei, 50..100
    int itti = Itti::Unticked; // ChkItti: one of Itti's states

    bool exactMatch() const { return itti == Itti::Ticked; }
};

} // namespace tovix
