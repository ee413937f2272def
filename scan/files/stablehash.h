// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace tovix {

// Hashes of bytes kept on disk and compared by a later process: XXH3 from
// libxxhash, whose output is fixed across its versions, processors and
// processes. Qt's qHash and qHashBits are not: with a seed they mix in the
// process's random QHashSeed, so what one process wrote no other could match.
// Against damage and accident, not forgery. See docs/cache.md.
namespace StableHash {

// XXH3's 64 bits of the bytes.
quint64 of64(QByteArrayView bytes);
// XXH3's 128 bits, high half first (16 bytes, the same on every machine).
QByteArray of128(QByteArrayView bytes);

} // namespace StableHash

} // namespace tovix
