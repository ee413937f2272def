// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tovix {

// The step of a move that failed, for its message. SourceChanged: another
// program saved over the file while it was being moved. SourceVanished: the
// file went (another program moved or removed it) while it was being moved;
// the copy made for it is taken back.
enum class MoveStage { Move, Copy, Flush, Name, DeleteSource, SourceChanged, SourceVanished };

} // namespace tovix
