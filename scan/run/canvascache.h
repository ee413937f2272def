// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"

#include <list>
#include <memory>
#include <utility>

namespace tovix {

// Canvases kept for display, by file: the most recently used few. A file's
// canvas is decoded again when a frame needs one no longer held.
class CanvasCache
{
public:
    explicit CanvasCache(size_t bound) : m_bound(bound) {}

    // File i's canvas, now the most recently used; null when not held.
    std::shared_ptr<const CanvasPicture> use(int i)
    {
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if (it->first == i) {
                m_held.splice(m_held.begin(), m_held, it);
                return it->second;
            }
        return nullptr;
    }
    // File i's canvas without counting it as used.
    std::shared_ptr<const CanvasPicture> peek(int i) const
    {
        for (const auto &held : m_held)
            if (held.first == i)
                return held.second;
        return nullptr;
    }
    // Holds the picture as file i's, in place of any earlier one.
    void put(int i, std::shared_ptr<const CanvasPicture> picture)
    {
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if (it->first == i) {
                m_held.erase(it);
                break;
            }
        m_held.emplace_front(i, std::move(picture));
        if (m_held.size() > m_bound)
            m_held.pop_back();
    }
    void clear() { m_held.clear(); }

private:
    const size_t m_bound;
    std::list<std::pair<int, std::shared_ptr<const CanvasPicture>>> m_held;
};

} // namespace tovix
