// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/coloursignature.h"
#include "scan/files/fileidentity.h"
#include "scan/run/canvascache.h"

#include <set>
#include <unordered_map>
#include <vector>

namespace tovix {

class VerdictPool;
struct CanvasPicture;

// What the fast walk keeps beside the verdicts worked out ahead: what it
// learnt of files drawn afresh after they changed, and the canvases it holds
// for display. One walk's, dropped with it.
class WalkCaches
{
public:
    explicit WalkCaches(VerdictPool &pool);

    // What the walk knows of file i: its pool's samples, identity and bytes' hash, or
    // those of its fresh draw after it changed.
    void learnRedrawn(int i, const CanvasPicture &fresh);
    bool isChanged(int i) const { return m_changed.count(i) > 0; }
    const std::set<int> &changedFiles() const { return m_changed; }
    // False when file i, no longer held by the pass, fails to decode again.
    bool copySamples(int i, float *out);
    FileIdentity identityOf(int i) const;
    quint64 bytesHashOf(int i) const;
    const ColourSignature &colourOf(int i) const;

    CanvasCache &canvases() { return m_canvases; }

private:
    VerdictPool &m_pool;
    std::set<int> m_changed;
    std::unordered_map<int, std::vector<float>> m_freshSamples;
    struct Fresh
    {
        FileIdentity identity;
        quint64 bytesHash = 0;
        ColourSignature colour;
    };
    std::unordered_map<int, Fresh> m_fresh;
    CanvasCache m_canvases;
};

} // namespace tovix
