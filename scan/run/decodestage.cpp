// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/run/decodestage.h"

#include "scan/run/sampletable.h"
#include "scan/store/decodestore.h"

namespace tovix {

namespace {

// Files the store knows, looked up by one task.
constexpr int kKnownDecodesATask = 32;

} // namespace

DecodeStage::DecodeStage(const PictureDecoder &decoder, const VerdictSetup &setup)
    : m_decoder(decoder), m_setup(setup), m_count(int(setup.names.size())),
      m_storeHasEntries(setup.store && setup.store->loadedEntries() > 0)
{
    m_clock.start();
    const size_t n = size_t(m_count);
    m_failure.assign(n, 0);
    m_identity.resize(n);
    m_bytesHash.assign(n, 0);
    m_colour.resize(n);
    m_decoded.assign(n, 0);
}

bool DecodeStage::claim(int workers, int &first, int &count)
{
    if (m_next >= m_count)
        return false;
    // A file the store knows costs a look-up; taken one at a time, the
    // workers would spend the run queued on this lock and on the wake-ups.
    // Only with entries to look up, and never so many that a few
    // workers are left with the files that must be decoded after all.
    first = m_next;
    count = m_storeHasEntries
                ? qBound(1, (m_count - m_next) / (4 * qMax(workers, 1)), kKnownDecodesATask)
                : 1;
    m_next += count;
    return true;
}

DecodeStage::Canvas DecodeStage::decode(int first, int count, SampleTable &table, int folderFd,
                                        bool canvasWanted)
{
    Canvas canvas;
    for (int i = first; i < first + count; ++i) {
        auto picture = decodeOne(size_t(i), table, folderFd);
        if (canvasWanted && picture && picture->decoded.ok)
            canvas = {i, std::move(picture)};
    }
    return canvas;
}

std::shared_ptr<const CanvasPicture> DecodeStage::decodeOne(size_t i, SampleTable &table,
                                                            int folderFd)
{
    // A file whose open descriptor shows an identity the store knows is
    // not decoded: its samples or failure come from the store. One that
    // differs only in its change time is read, and known by its bytes.
    const DecodeStore::Entry *kept = nullptr;
    // An empty store knows no file: asking it would cost every decode a look
    // by name and two look-ups for nothing.
    DecodeStore *store = m_storeHasEntries ? m_setup.store.get() : nullptr;
    using Known = PictureDecoder::Known;
    const auto known = [&](const FileIdentity &identity, const quint64 *bytesHash) {
        if (bytesHash)
            return kept && kept->bytesHash == *bytesHash ? Known::Yes : Known::No;
        bool ifSameBytes = false;
        kept = store->find(identity, &ifSameBytes);
        return !kept ? Known::No : ifSameBytes ? Known::IfSameBytes : Known::Yes;
    };
    const auto picture = produceCanvasPicture(
        m_decoder, folderFd, m_setup.names[i], m_setup.side, m_setup.settings.step, m_setup.stretch,
        store ? PictureDecoder::KnownFile(known) : PictureDecoder::KnownFile());
    const DecodeResult &decoded = picture->decoded;
    // A known file carries a hash only when its bytes had to be read.
    std::atomic<qint64> &count = !decoded.known      ? m_decodedAfresh
                                 : decoded.bytesHash ? m_knownByBytes
                                                     : m_fromStore;
    count.fetch_add(1, std::memory_order_relaxed);
    if (decoded.known) {
        const bool ok = kept->failure == DecodeFailure::None;
        if (ok)
            table.write(int(i), kept->values, table.samples());
        m_failure[i] = ok ? DecodeFailure::None : kept->failure;
        m_identity[i] = decoded.identity;
        m_bytesHash[i] = kept->bytesHash;
        if (ok && kept->colour)
            m_colour[i] = ColourSignature::fromBytes(kept->colour);
        return nullptr;
    }
    if (decoded.ok) {
        const std::vector<float> &values = picture->grid->values;
        table.write(int(i), values.data(),
                    int(qMin<size_t>(values.size(), size_t(table.samples()))));
    }
    m_failure[i] = decoded.ok ? DecodeFailure::None : decoded.failure;
    m_identity[i] = decoded.identity;
    m_bytesHash[i] = decoded.bytesHash;
    m_colour[i] = picture->colour;
    return picture;
}

DecodeStage::Finished DecodeStage::finish(int first, int count)
{
    Finished finished;
    for (int i = first; i < first + count; ++i) {
        m_decoded[size_t(i)] = 1;
        if (m_failure[size_t(i)] != DecodeFailure::None) {
            noteFailure(i);
            finished.failed = true;
        }
    }
    finished.moved = raiseWatermark();
    // Published after the failures: a walk that sees the watermark sees them.
    if (finished.moved || finished.failed)
        m_decodedBelow.store(m_watermark, std::memory_order_release);
    return finished;
}

std::shared_ptr<const CanvasPicture> DecodeStage::decodeAfresh(int i, int folderFd)
{
    m_decodedAfresh.fetch_add(1, std::memory_order_relaxed);
    return produceCanvasPicture(m_decoder, folderFd, m_setup.names[size_t(i)], m_setup.side,
                                m_setup.settings.step, m_setup.stretch);
}

bool DecodeStage::passDecoded(int i, const DecodeResult &decoded, const ColourSignature &colour)
{
    const size_t at = size_t(i);
    if (!m_decoded[at]) {
        // The file's first decode: its failure and identity for the run.
        m_failure[at] = decoded.ok ? DecodeFailure::None : decoded.failure;
        m_identity[at] = decoded.identity;
        m_bytesHash[at] = decoded.bytesHash;
        m_colour[at] = colour;
        m_decoded[at] = 1;
        if (!decoded.ok)
            noteFailure(i);
        const bool moved = raiseWatermark();
        if (moved)
            m_decodedBelow.store(m_watermark, std::memory_order_release);
        return moved;
    }
    if (!decoded.ok && m_failure[at] == DecodeFailure::None) {
        // Broken since its first decode: reported when the walk reaches it.
        m_failure[at] = decoded.failure;
        noteFailure(i);
    }
    return false;
}

void DecodeStage::noteFailure(int i)
{
    m_newFailures.push_back(i);
    m_hasNewFailures.store(true, std::memory_order_relaxed);
}

bool DecodeStage::raiseWatermark()
{
    const int before = m_watermark;
    while (m_watermark < m_count && m_decoded[size_t(m_watermark)])
        ++m_watermark;
    if (m_watermark == m_count && before < m_count)
        m_allDecodedNs = m_clock.nsecsElapsed();
    return m_watermark != before;
}

void DecodeStage::takeFailures(std::vector<int> &failed)
{
    failed.insert(failed.end(), m_newFailures.begin(), m_newFailures.end());
    m_newFailures.clear();
    m_hasNewFailures.store(false, std::memory_order_relaxed);
}

DecodeStage::Counts DecodeStage::counts() const
{
    return {m_fromStore.load(std::memory_order_relaxed),
            m_knownByBytes.load(std::memory_order_relaxed),
            m_decodedAfresh.load(std::memory_order_relaxed), m_allDecodedNs};
}

} // namespace tovix
