// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace tovix {

class DecodeStore;
class VerdictPool;

// The store of earlier decodes around a run: read ahead of the run's first
// look into it, and given the finished run's decodes for the next run.
namespace DecodeSaving {

// Reads the store on a thread of its own, so that the run's first look into
// it (DecodeStore::find) waits for less or not at all; here when no thread
// can start.
void readAhead(const std::shared_ptr<DecodeStore> &store);
// On a thread of its own (ThreadGroup::everyThread(), which the program's exit waits
// for), or here when none can start. Failures leave the old store or none.
void later(std::shared_ptr<DecodeStore> store, std::shared_ptr<VerdictPool> pool);
// The same on the calling thread; false when nothing was written.
bool now(DecodeStore &store, VerdictPool &pool);

} // namespace DecodeSaving

} // namespace tovix
