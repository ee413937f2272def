// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/stablehash.h"

#include <xxhash.h>

namespace tovix {

namespace StableHash {

// Hashes byte ranges with unseeded XXH3, as a number or as bytes to store.
quint64 of64(QByteArrayView bytes)
{
    return quint64(XXH3_64bits(bytes.data(), size_t(bytes.size())));
}

QByteArray of128(QByteArrayView bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), size_t(bytes.size()));
    XXH128_canonical_t canonical;
    // The hash struct holds two native integers, whose bytes in memory follow the processor's
    // order.
    XXH128_canonicalFromHash(&canonical, hash);
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest);
}

} // namespace StableHash

} // namespace tovix
