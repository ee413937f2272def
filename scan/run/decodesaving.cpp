// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/decodesaving.h"

#include "scan/run/verdictpool.h"
#include "scan/store/decodestore.h"
#include "scan/threads/threadgroup.h"

namespace tovix {

namespace DecodeSaving {

bool now(DecodeStore &store, VerdictPool &pool)
{
    // A run that learned nothing new leaves the store as it is, only marked
    // as used now, so that the clean-up keeps it as the folder's latest.
    const VerdictPool::DecodeCounts counts = pool.decodeCounts();
    if (counts.decoded == 0 && counts.knownByBytes == 0 && store.loadedEntries() > 0)
        return store.markUsed();
    DecodeStore::Saving saving = store.saving();
    pool.forEachDecode([&](const FileIdentity &identity, quint64 bytesHash, int failure,
                           const float *values, const ColourSignature &colour) {
        saving.offer(identity, bytesHash, failure, values, colour);
    });
    return saving.finish();
}

void readAhead(const std::shared_ptr<DecodeStore> &store)
{
    if (!store)
        return;
    try {
        ThreadGroup::everyThread().start([store] { store->loadedEntries(); });
    } catch (const std::exception &) {
        store->loadedEntries();
    }
}

void later(std::shared_ptr<DecodeStore> store, std::shared_ptr<VerdictPool> pool)
{
    if (!store || !pool)
        return;
    auto job = [store, pool]() mutable {
        try {
            now(*store, *pool);
        } catch (const std::bad_alloc &) {
            // No store this time; the run was not changed by it.
        }
        pool.reset();
        store.reset();
    };
    try {
        ThreadGroup::everyThread().start(job);
    } catch (const std::exception &) {
    }
}

} // namespace DecodeSaving

} // namespace tovix
