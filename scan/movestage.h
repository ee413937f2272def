#pragma once

// The step of a move that failed, for its message. SourceChanged: another
// program saved over the file while it was being moved.
enum class MoveStage { Move, Copy, Flush, Name, DeleteSource, SourceChanged };
