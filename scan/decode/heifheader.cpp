// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/decode/pictureheader.h"

#include "scan/decode/headerbytes.h"
#include "scan/decode/hevcsequence.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <algorithm>
#include <utility>

namespace tovix {

namespace {

using namespace HeaderBytes;

// Property indices have 15 bits; items, extents and references are read no
// further either, as a file past that is refused whatever the rest says.
constexpr qsizetype kEnough = qsizetype(1) << 15;

struct Property
{
    // An "ispe"'s sides, or the largest picture an "hvcC"'s sequence
    // parameter sets ask the decoder for.
    QSize size;
    int lengthBytes = 0; // "hvcC": the length before each NAL unit of the image's data
    bool av1 = false;    // "av1C": an AV1 coded image, which is no HEIC
};

struct Extent
{
    quint64 offset = 0;
    quint64 length = 0; // 0: to the end
};

struct Location
{
    int method = 0; // 0: in the file; 1: in the metadata's "idat"
    quint64 base = 0;
    QList<Extent> extents;
};

struct Item
{
    QSize size;
    int lengthBytes = 0;
    bool av1 = false;
};

// What the metadata box says of its items.
struct Meta
{
    QList<Property> properties;
    QHash<quint32, Item> items;
    QHash<quint32, Location> locations;
    QHash<quint32, qint64> uses; // of each coded image a picture is derived from ("dimg")
    qint64 references = 0;
    qsizetype idatAt = -1;
    qsizetype idatEnd = -1;
};

Property readDecoderConfiguration(const QByteArray &b, qsizetype at, qsizetype end)
{
    // 22 bytes of profile and format, the NAL length's size, then arrays of
    // parameter sets: each its NAL type, a count, and units after their lengths.
    Property p;
    if (at + 23 > end)
        return p;
    p.lengthBytes = (uchar(b[at + 21]) & 3) + 1;
    const int arrays = uchar(b[at + 22]);
    at += 23;
    for (int a = 0; a < arrays && at + 3 <= end; ++a) {
        const uint count = be16(b, at + 1);
        at += 3;
        for (uint n = 0; n < count && at + 2 <= end; ++n) {
            const qsizetype length = be16(b, at);
            at += 2;
            if (at + length > end)
                return p;
            const QSize size = HevcSequence::pictureSize(QByteArrayView(b).sliced(at, length));
            if (size.isValid())
                p.size = p.size.expandedTo(size);
            at += length;
        }
    }
    return p;
}

void readProperties(const QByteArray &b, qsizetype at, qsizetype end, Meta &meta)
{
    walkBoxes(b, at, end, [&](const QByteArray &type, qsizetype p, qsizetype q) {
        if (meta.properties.size() >= kEnough)
            return;
        Property property;
        if (type == "ispe" && p + 12 <= q)
            property.size = QSize(clampedSide(be32(b, p + 4)), clampedSide(be32(b, p + 8)));
        else if (type == "hvcC")
            property = readDecoderConfiguration(b, p, q);
        else if (type == "av1C")
            property.av1 = true;
        meta.properties.append(property);
    });
}

void readAssociations(const QByteArray &b, qsizetype at, qsizetype end, Meta &meta)
{
    if (at + 8 > end)
        return;
    const bool wideIds = b[at] != 0;
    const bool wideIndices = (uchar(b[at + 3]) & 1) != 0;
    const quint32 entries = be32(b, at + 4);
    at += 8;
    for (quint32 e = 0; e < entries && meta.items.size() < kEnough; ++e) {
        if (at + (wideIds ? 5 : 3) > end)
            return;
        const quint32 id = wideIds ? be32(b, at) : be16(b, at);
        at += wideIds ? 4 : 2;
        const int count = uchar(b[at++]);
        Item &item = meta.items[id];
        for (int a = 0; a < count; ++a, at += wideIndices ? 2 : 1) {
            if (at + (wideIndices ? 2 : 1) > end)
                return;
            const qsizetype index = wideIndices ? (be16(b, at) & 0x7fff) : (uchar(b[at]) & 0x7f);
            if (index < 1 || index > meta.properties.size())
                continue;
            const Property &property = meta.properties[index - 1];
            if (property.size.isValid())
                item.size = item.size.expandedTo(property.size);
            if (property.lengthBytes)
                item.lengthBytes = property.lengthBytes;
            item.av1 = item.av1 || property.av1;
        }
    }
}

void readReferences(const QByteArray &b, qsizetype at, qsizetype end, Meta &meta)
{
    if (at + 4 > end)
        return;
    const qsizetype idBytes = b[at] == 0 ? 2 : 4;
    walkBoxes(b, at + 4, end, [&](const QByteArray &kind, qsizetype from, qsizetype to) {
        if (kind != "dimg" || from + idBytes + 2 > to)
            return;
        const uint count = be16(b, from + idBytes);
        for (uint i = 0; i < count && meta.references < kEnough; ++i, ++meta.references) {
            const qsizetype id = from + idBytes + 2 + qsizetype(i) * idBytes;
            if (id + idBytes > to)
                return;
            ++meta.uses[quint32(beN(b, id, int(idBytes)))];
        }
    });
}

void readLocations(const QByteArray &b, qsizetype at, qsizetype end, Meta &meta)
{
    // Version and flags, the sizes of offsets, lengths, base offsets and
    // extent indices, then each item's extents.
    if (at + 8 > end)
        return;
    const int version = uchar(b[at]);
    const int offsetBytes = uchar(b[at + 4]) >> 4;
    const int lengthBytes = uchar(b[at + 4]) & 15;
    const int baseBytes = uchar(b[at + 5]) >> 4;
    const int indexBytes = version >= 1 ? uchar(b[at + 5]) & 15 : 0;
    if (offsetBytes > 8 || lengthBytes > 8 || baseBytes > 8 || indexBytes > 8)
        return;
    const int idBytes = version < 2 ? 2 : 4;
    at += 6;
    if (at + idBytes > end)
        return;
    const quint64 count = beN(b, at, idBytes);
    at += idBytes;
    qsizetype extents = 0;
    for (quint64 i = 0; i < count && meta.locations.size() < kEnough; ++i) {
        const qsizetype fixed = idBytes + (version >= 1 ? 2 : 0) + 2 + baseBytes + 2;
        if (at + fixed > end)
            return;
        const quint32 id = quint32(beN(b, at, idBytes));
        at += idBytes;
        Location location;
        if (version >= 1) {
            location.method = int(be16(b, at) & 15);
            at += 2;
        }
        at += 2; // the data reference
        location.base = beN(b, at, baseBytes);
        at += baseBytes;
        const uint extentCount = be16(b, at);
        at += 2;
        for (uint e = 0; e < extentCount && extents < kEnough; ++e, ++extents) {
            if (at + indexBytes + offsetBytes + lengthBytes > end)
                return;
            at += indexBytes;
            Extent extent;
            extent.offset = beN(b, at, offsetBytes);
            at += offsetBytes;
            extent.length = beN(b, at, lengthBytes);
            at += lengthBytes;
            location.extents.append(extent);
        }
        meta.locations.insert(id, location);
    }
}

// An item's bytes, where its location puts them within the file; extents
// that do not fit are left out.
QByteArray dataOf(const QByteArray &b, const Location &location, const Meta &meta)
{
    qsizetype from = 0;
    qsizetype to = b.size();
    if (location.method == 1) {
        if (meta.idatAt < 0)
            return {};
        from = meta.idatAt;
        to = meta.idatEnd;
    } else if (location.method != 0) {
        return {};
    }
    QByteArray data;
    for (const Extent &extent : location.extents) {
        const quint64 start = quint64(from) + location.base + extent.offset;
        if (start < quint64(from) || start >= quint64(to))
            continue;
        const quint64 room = quint64(to) - start;
        const quint64 length = extent.length == 0 ? room : qMin(extent.length, room);
        data.append(b.constData() + start, qsizetype(length));
    }
    return data;
}

} // namespace

PictureHeader PictureHeader::readHeif(const QByteArray &b)
{
    // The metadata box: its item properties (each image's sides, "ispe", and
    // an HEVC image's parameter sets, "hvcC", with the picture size the
    // decoder will make) and which items they belong to ("ipma"); where each
    // item's data is ("iloc", "idat"), whose parameter sets the decoder takes
    // too; and the item references, each "dimg" of which names a coded image
    // the picture is derived from (a grid's tiles, an overlay's layers).
    PictureHeader header;
    Meta meta;
    walkBoxes(b, 0, b.size(), [&](const QByteArray &type, qsizetype body, qsizetype end) {
        if (type != "meta" || body + 4 > end)
            return;
        walkBoxes(b, body + 4, end, [&](const QByteArray &inner, qsizetype at, qsizetype stop) {
            if (inner == "iref") {
                readReferences(b, at, stop, meta);
            } else if (inner == "iloc") {
                readLocations(b, at, stop, meta);
            } else if (inner == "idat") {
                meta.idatAt = at;
                meta.idatEnd = stop;
            } else if (inner == "iprp") {
                // The properties first, then which items they belong to.
                walkBoxes(b, at, stop, [&](const QByteArray &group, qsizetype in, qsizetype out) {
                    if (group == "ipco")
                        readProperties(b, in, out, meta);
                });
                walkBoxes(b, at, stop, [&](const QByteArray &group, qsizetype in, qsizetype out) {
                    if (group == "ipma")
                        readAssociations(b, in, out, meta);
                });
            }
        });
    });

    QSize largest(0, 0);
    for (const Property &property : std::as_const(meta.properties)) {
        if (property.av1)
            return header;
        if (property.size.isValid())
            largest = largest.expandedTo(property.size);
    }
    for (auto it = meta.items.begin(); it != meta.items.end(); ++it) {
        if (it->lengthBytes == 0)
            continue;
        const QSize inData = HevcSequence::largestIn(
            dataOf(b, meta.locations.value(it.key()), meta), it->lengthBytes);
        if (inData.isValid()) {
            it->size = it->size.expandedTo(inData);
            largest = largest.expandedTo(inData);
        }
    }
    if (largest.isEmpty())
        return header;
    header.valid = true;
    header.size = largest;
    header.codedImages = int(meta.references);
    // An image without sides of its own counts as the largest there is. Its
    // pixels are counted up to 2^40, far past any limit, and its uses are
    // at most kEnough in all: the sum cannot overflow.
    for (auto it = meta.uses.cbegin(); it != meta.uses.cend(); ++it) {
        const QSize size = meta.items.value(it.key()).size;
        const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height()
                                             : qint64(largest.width()) * largest.height();
        header.codedPixels += it.value() * std::min<qint64>(pixels, qint64(1) << 40);
    }
    return header;
}

} // namespace tovix
