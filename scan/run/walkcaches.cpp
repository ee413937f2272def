// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/walkcaches.h"

#include "scan/decode/canvaspicture.h"
#include "scan/run/verdictpool.h"

#include <algorithm>

namespace tovix {

namespace {

// Canvases held for display: the two slots' and a few recent ones.
constexpr size_t kCachedCanvases = 16;

} // namespace

WalkCaches::WalkCaches(VerdictPool &pool) : m_pool(pool), m_canvases(kCachedCanvases) {}

// Once this has run for file i, the getters below answer from the redraw instead of the pool; a
// second redraw of the same file replaces the first.
void WalkCaches::learnRedrawn(int i, const CanvasPicture &fresh)
{
    // A full stride long and zeroed, so whatever the grid does not fill stays 0: with 100 samples
    // and a stride of 104, the last four floats.
    std::vector<float> values(size_t(m_pool.stride()), 0.0f);
    const std::vector<float> &grid = fresh.grid->values;
    std::copy(grid.begin(),
              grid.begin() + std::min<qsizetype>(grid.size(), m_pool.samplesPerFile()),
              values.begin());
    m_freshSamples[i] = std::move(values);
    m_fresh[i] = {fresh.decoded.identity, fresh.decoded.bytesHash, fresh.colour};
    m_changed.insert(i);
}

// The caller's buffer needs room for stride() floats, since a redrawn file's row is copied whole,
// padding included.
bool WalkCaches::copySamples(int i, float *out)
{
    const auto fresh = m_freshSamples.find(i);
    if (fresh == m_freshSamples.end())
        return m_pool.copySamples(i, out);
    std::copy(fresh->second.begin(), fresh->second.end(), out);
    return true;
}

FileIdentity WalkCaches::identityOf(int i) const
{
    const auto fresh = m_fresh.find(i);
    return fresh != m_fresh.end() ? fresh->second.identity : m_pool.identity(i);
}

quint64 WalkCaches::bytesHashOf(int i) const
{
    const auto fresh = m_fresh.find(i);
    return fresh != m_fresh.end() ? fresh->second.bytesHash : m_pool.bytesHash(i);
}

// The reference points into the stored entry, so a later redraw of the same file changes what it
// shows.
const ColourSignature &WalkCaches::colourOf(int i) const
{
    const auto fresh = m_fresh.find(i);
    return fresh != m_fresh.end() ? fresh->second.colour : m_pool.colour(i);
}

} // namespace tovix
