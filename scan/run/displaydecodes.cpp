// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/displaydecodes.h"

namespace tovix {

bool DisplayDecodes::request(int slot, int i, bool inHolding, const QByteArray &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Wanted &wanted : m_wanted)
        if (wanted.slot == slot) {
            // Overwritten in place, the ask keeps its turn: with slots 1 and 2 queued, a new ask
            // for slot 1 is still claimed first.
            wanted = {slot, i, inHolding, name};
            return false;
        }
    m_wanted.push_back({slot, i, inHolding, name});
    return true;
}

// An ask already claimed has left the queue, so its canvas still reaches take().
void DisplayDecodes::withdraw(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_wanted.begin(); it != m_wanted.end(); ++it)
        if (it->slot == slot) {
            m_wanted.erase(it);
            return;
        }
}

bool DisplayDecodes::claim(Wanted &wanted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wanted.empty())
        return false;
    wanted = std::move(m_wanted.front());
    m_wanted.pop_front();
    return true;
}

void DisplayDecodes::decode(const Wanted &wanted, const PictureDecoder &decoder, int folderFd,
                            int holdingFd, int side, StretchFunction stretch)
{
    // Decoded before the lock is taken, so other workers and the walk never wait on a decode;
    // canvases therefore queue in the order they finish.
    auto picture = produceCanvasPicture(decoder, wanted.inHolding ? holdingFd : folderFd,
                                        wanted.name, side, 0, stretch);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoded.emplace_back(wanted.position, std::move(picture));
}

void DisplayDecodes::offer(int i, std::shared_ptr<const CanvasPicture> picture)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Offers may come out of order: after file 7, a late file 5 is dropped. The initial -1 lets
    // file 0 in.
    if (i > m_newest.first)
        m_newest = {i, std::move(picture)};
}

std::pair<int, std::shared_ptr<const CanvasPicture>> DisplayDecodes::newest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_newest;
}

void DisplayDecodes::take(Decoded &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied and cleared under one lock, so no canvas added in between is lost.
    out.insert(out.end(), m_decoded.begin(), m_decoded.end());
    m_decoded.clear();
}

} // namespace tovix
