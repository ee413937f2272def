// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/diskname.h"

#include "scan/files/getext.h"

#include <QtGlobal>

#include <unistd.h>

namespace tovix {

namespace DiskName {

namespace {

constexpr int kMaxNameBytes = 255;

QByteArray head(Maker maker)
{
    return maker == Maker::Mover ? ".tovix-" : ".tovix-restore-";
}

QByteArray tail(Use use)
{
    return use == Use::Part ? ".part" : ".moving";
}

QByteArray pid()
{
    return QByteArray::number(qint64(::getpid()));
}

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isLowerHex(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

constexpr int kStoreKeyDigits = 32;
constexpr const char *kStoreTail = ".store";
constexpr const char *kStoreWritingHead = ".new-";

} // namespace

QByteArray inHolding(const QByteArray &name)
{
    return QByteArray(kHoldingFolder) + '/' + name;
}

QByteArray numbered(const QByteArray &name, int n)
{
    if (n <= 1)
        return name;
    const QByteArray ext = Module1::GetExt(name);
    const QByteArray tail =
        " (" + QByteArray::number(n) + ")" + (name.contains('.') ? "." + ext : "");
    QByteArray stem = name.left(name.size() - (name.contains('.') ? ext.size() + 1 : 0));
    // A tail of 8 bytes, such as " (2).jpg", leaves 247 for the stem.
    qsizetype keep = qMax<qsizetype>(0, kMaxNameBytes - tail.size());
    // Only a stem longer than `keep` has a byte at that index to look at.
    if (stem.size() > keep) {
        // Cut before a UTF-8 continuation byte run, so a valid name stays valid.
        while (keep > 0 && (uchar(stem.at(keep)) & 0xC0) == 0x80)
            --keep;
        stem.truncate(keep);
    }
    return stem + tail;
}

QByteArray hidden(Maker maker, Use use, unsigned n)
{
    return head(maker) + pid() + "-" + QByteArray::number(n) + tail(use);
}

bool isHidden(const QByteArray &name, Maker maker, Use use)
{
    const QByteArray h = head(maker);
    const QByteArray t = tail(use);
    // The length test ensures that head and tail cannot overlap.
    if (name.size() <= h.size() + t.size() || !name.startsWith(h) || !name.endsWith(t))
        return false;
    const QByteArray middle = name.mid(h.size(), name.size() - h.size() - t.size());
    const qsizetype dash = middle.indexOf('-');
    // A restore name also starts with the mover's head, but its middle, as in "restore-12-3",
    // fails here because "restore" is not digits.
    return dash > 0 && isDigits(middle.left(dash)) && isDigits(middle.mid(dash + 1));
}

QByteArray journalCompacting(int attempt)
{
    return QByteArray(kJournal) + "-" + pid() + "-" + QByteArray::number(attempt) + ".compacting";
}

QByteArray pageWriting(const QByteArray &pageName, int attempt)
{
    return "." + pageName.left(200) + ".tovix-" + pid() + "-" + QByteArray::number(attempt);
}

QByteArray storeFile(const QByteArray &folderKey)
{
    return folderKey.left(kStoreKeyDigits) + kStoreTail;
}

bool isStoreFile(const QByteArray &name)
{
    return name.size() == kStoreKeyDigits + qsizetype(qstrlen(kStoreTail)) &&
           name.endsWith(kStoreTail) && isLowerHex(name.left(kStoreKeyDigits));
}

QByteArray storeWriting(quint64 random)
{
    return kStoreWritingHead + pid() + "-" + QByteArray::number(random, 16);
}

bool isStoreWriting(const QByteArray &name)
{
    if (!name.startsWith(kStoreWritingHead))
        return false;
    const QByteArray rest = name.mid(qsizetype(qstrlen(kStoreWritingHead)));
    const qsizetype dash = rest.indexOf('-');
    const QByteArray digits = rest.mid(dash + 1);
    return dash > 0 && isDigits(rest.left(dash)) && digits.size() <= 16 && isLowerHex(digits);
}

} // namespace DiskName

} // namespace tovix
