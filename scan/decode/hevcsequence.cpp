// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/hevcsequence.h"

#include <QByteArray>

namespace tovix {

namespace {

constexpr int kSequenceParameterSet = 33;

// Bits of a NAL unit's payload with its emulation prevention bytes (0x03
// after two zero bytes) taken out, as the decoder reads them.
class BitReader
{
public:
    explicit BitReader(QByteArrayView payload)
    {
        int zeros = 0;
        for (const char c : payload) {
            const uchar byte = uchar(c);
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            m_bytes.append(char(byte));
        }
    }
    bool failed() const { return m_failed; }
    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_at >= qint64(m_bytes.size()) * 8) {
                m_failed = true;
                return 0;
            }
            value = value << 1 | ((uchar(m_bytes[m_at / 8]) >> (7 - m_at % 8)) & 1);
            ++m_at;
        }
        return value;
    }
    void skip(int count)
    {
        m_at += count;
        if (m_at > qint64(m_bytes.size()) * 8)
            m_failed = true;
    }
    // Exp-Golomb, unsigned; more than 31 leading zeros is no value a
    // decoder takes.
    quint32 unsignedGolomb()
    {
        int zeros = 0;
        while (!m_failed && bits(1) == 0)
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        return zeros == 0 ? 0 : (quint32(1) << zeros) - 1 + bits(zeros);
    }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
    bool m_failed = false;
};

} // namespace

namespace HevcSequence {

QSize pictureSize(QByteArrayView nal)
{
    if (nal.size() < 3 || ((uchar(nal[0]) >> 1) & 0x3f) != kSequenceParameterSet)
        return {};
    // Only as much as the sizes need: a few dozen bytes.
    BitReader r(nal.sliced(2, qMin<qsizetype>(nal.size() - 2, 256)));
    r.skip(4); // the video parameter set's id
    const int subLayers = int(r.bits(3));
    r.skip(1);
    // profile_tier_level: the general profile (88 bits) and level (8), the
    // sub-layers' flags, then each sub-layer's profile and level.
    r.skip(96);
    bool profile[8] = {};
    bool level[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profile[i] = r.bits(1) != 0;
        level[i] = r.bits(1) != 0;
    }
    if (subLayers > 0)
        r.skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i)
        r.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    r.unsignedGolomb();          // the set's own id
    if (r.unsignedGolomb() == 3) // 4:4:4 chroma
        r.skip(1);
    const quint32 width = r.unsignedGolomb();
    const quint32 height = r.unsignedGolomb();
    if (r.failed() || width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return {};
    return QSize(int(width), int(height));
}

QSize largestIn(QByteArrayView units, int lengthBytes)
{
    QSize largest;
    for (qsizetype at = 0; at + lengthBytes <= units.size();) {
        qint64 length = 0;
        for (int i = 0; i < lengthBytes; ++i)
            length = length << 8 | uchar(units[at + i]);
        at += lengthBytes;
        if (length > units.size() - at)
            break;
        const QSize size = pictureSize(units.sliced(at, qsizetype(length)));
        if (size.isValid())
            largest = largest.expandedTo(size);
        at += qsizetype(length);
    }
    return largest;
}

} // namespace HevcSequence

} // namespace tovix
