#pragma once

#include <memory>

class DecodeStore;
class VerdictPool;

// Hands a finished run's decodes to the store for the next run of the folder.
namespace DecodeSaving {

// On a thread of its own (EngineThreads, which the program's exit waits
// for), or here when none can start. Failures leave the old store or none.
void later(std::shared_ptr<DecodeStore> store, std::shared_ptr<VerdictPool> pool);
// The same on the calling thread; false when nothing was written.
bool now(DecodeStore &store, VerdictPool &pool);

} // namespace DecodeSaving
