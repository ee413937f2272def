// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every fuzz target shares: a broken contract is a finding, and a
// scratch folder that lives as long as the fuzzer.

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace tovix {

// Aborts, so that the fuzzer keeps the input, when a contract is broken.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "contract broken: %s\n", what);
        std::abort();
    }
}

// Removed when the fuzzer exits, with whatever an input left behind.
inline QTemporaryDir &base()
{
    static QTemporaryDir folder;
    return folder;
}

} // namespace tovix
