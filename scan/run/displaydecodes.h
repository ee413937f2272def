// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/decode/canvaspicture.h"
#include "scan/decode/stretch.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tovix {

class PictureDecoder;

// Canvases the fast walk wants for display and does not hold: the pool's
// workers decode them before their own work, and the walk takes them when a
// frame is due. Each slot asks for one at a time: a newer ask replaces one
// no worker has taken yet. A display decode never touches the samples or
// verdicts.
class DisplayDecodes
{
public:
    struct Wanted
    {
        int slot = 0;
        int position = -1;
        bool inHolding = false;
        QByteArray name;
    };
    using Decoded = std::vector<std::pair<int, std::shared_ptr<const CanvasPicture>>>;

    // False when no worker need be woken: the slot's earlier ask, not yet
    // taken, is now for file i.
    bool request(int slot, int i, bool inHolding, const QByteArray &name);
    // The slot's ask not yet taken, if any, is dropped.
    void withdraw(int slot);
    // The oldest request, for a worker; false when there is none.
    bool claim(Wanted &wanted);
    void decode(const Wanted &wanted, const PictureDecoder &decoder, int folderFd, int holdingFd,
                int side, StretchFunction stretch);
    // The canvases decoded since the last call, appended.
    void take(Decoded &out);

    // The newest canvas a file's first decode made, kept while the walk
    // wants it (before its first pair): it then costs no decode of its own.
    void wantNewest(bool wanted) { m_wantNewest.store(wanted, std::memory_order_relaxed); }
    bool wantsNewest() const { return m_wantNewest.load(std::memory_order_relaxed); }
    void offer(int i, std::shared_ptr<const CanvasPicture> picture);
    // The newest canvas offered, and its file (-1 for none).
    std::pair<int, std::shared_ptr<const CanvasPicture>> newest();

private:
    std::atomic<bool> m_wantNewest{false};
    std::pair<int, std::shared_ptr<const CanvasPicture>> m_newest{-1, nullptr};
    std::mutex m_mutex;
    std::deque<Wanted> m_wanted;
    Decoded m_decoded;
};

} // namespace tovix
