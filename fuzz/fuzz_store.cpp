// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as a store of earlier decodes holds them, through the store's reader.
// The first byte chooses: odd, the input is the whole file as it is (its
// header and checksum must hold); even, the rest is the payload, behind a
// header of the run's shape with its count (the next four bytes), length and
// checksum made right, so that the entries themselves are what is tried.
// Besides crashes and sanitizer reports, a finding is an accepted store whose
// entries cannot all be found again, or whose samples or colours lie outside
// its bytes.

#include "fuzz/fuzzcheck.h"
#include "scan/store/decodestore.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

using namespace tovix;

namespace {

// Where the header's fields lie (docs/cache.md).
constexpr int kEntriesAt = 52;
constexpr int kPayloadAt = 52;
constexpr int kChecksumAt = 60;
constexpr int kHeaderBytes = 80;
constexpr int kRecordBytes = 60;
// A record's flag: the colour signature's bytes follow its samples.
constexpr quint32 kColourFlag = 2;

template <typename T> T at(const char *bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    check(base().isValid(), "a temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray dir = QFile::encodeName(base().path());
    const int folderFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(folderFd >= 0, "opening the folder");
    // Step 40 on the 111-pixel canvas: 9 samples a file, so short inputs
    // make whole entries.
    auto store = DecodeStore::forFolder(base().path() + QStringLiteral("/cache"), folderFd,
                                        DecodeStore::Shape{40, 111});
    ::close(folderFd);
    check(store != nullptr, "a store for the folder");

    QByteArray bytes;
    const char *input = reinterpret_cast<const char *>(data);
    if (data[0] & 1) {
        bytes = QByteArray(input + 1, qsizetype(size - 1));
    } else {
        bytes = store->encode({});
        check(bytes.size() == kHeaderBytes, "the header's length");
        const QByteArray payload = size >= 5 ? QByteArray(input + 5, qsizetype(size - 5)) : "";
        const quint32 entries = size >= 5 ? at<quint32>(input + 1) : 0;
        const quint64 length = quint64(payload.size());
        bytes.replace(kEntriesAt, 4, QByteArray(reinterpret_cast<const char *>(&entries), 4));
        bytes.replace(kPayloadAt, 8, QByteArray(reinterpret_cast<const char *>(&length), 8));
        bytes.replace(kChecksumAt, 16, DecodeStore::checksum(payload));
        bytes += payload;
    }
    if (!store->decode(bytes))
        return 0;

    // Accepted: every entry is found by its identity, and its samples read.
    const int samples = store->shape().samples;
    const quint32 entries = at<quint32>(bytes.constData() + kEntriesAt);
    check(store->loadedEntries() == entries, "every entry counted");
    const char *record = bytes.constData() + kHeaderBytes;
    float sum = 0;
    for (quint32 e = 0; e < entries; ++e) {
        FileIdentity identity;
        identity.device = at<quint64>(record);
        identity.inode = at<quint64>(record + 8);
        identity.size = at<qint64>(record + 16);
        identity.modifiedNs = at<qint64>(record + 24);
        identity.changedNs = at<qint64>(record + 32);
        const qint32 failure = at<qint32>(record + 48);
        const bool colour = (at<quint32>(record + 52) & kColourFlag) != 0;
        const qint32 count = at<qint32>(record + 56);
        bool ifSameBytes = false;
        const DecodeStore::Entry *entry = store->find(identity, &ifSameBytes);
        check(entry != nullptr, "an accepted entry is found");
        check((entry->values != nullptr) == (entry->failure == 0), "samples with no failure");
        if (entry->values)
            for (int s = 0; s < samples; ++s)
                sum += at<float>(entry->values + size_t(s) * sizeof(float));
        check((entry->colour != nullptr) == colour, "a colour where its flag says");
        check(!colour || failure == 0, "no colour beside a failure");
        check(count == (failure == 0 ? samples : 0), "the count matches the shape");
        record += kRecordBytes + qint64(count) * qint64(sizeof(float)) +
                  (colour ? ColourSignature::kBytes : 0);
    }
    check(record == bytes.constData() + bytes.size(), "the entries fill the store");
    volatile float keep = sum;
    (void)keep;
    return 0;
}
