// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/recordedfile.h"

#include "scan/files/filebyteshash.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace RecordedFile {

Recorded heldBy(const JournalFormat::Move &move)
{
    Recorded recorded;
    recorded.identity = move.heldIdentity.isValid() ? move.heldIdentity : move.identity;
    // recordedIdentity() leaves the change time out, so one kept here would make check() call an
    // untouched file Changed.
    recorded.identity.changedNs = 0;
    // Without a held identity this stays 0, and check() then reads the bytes whenever their hash
    // is known.
    if (move.heldIdentity.isValid())
        recorded.changedNs = move.heldChangedNs;
    recorded.bytesHash = move.bytesHash;
    return recorded;
}

Check check(FileSystem &fs, int dirFd, const QByteArray &name, const Recorded &recorded)
{
    Check check;
    if (fs.statAt(dirFd, name.constData(), &check.st, AT_SYMLINK_NOFOLLOW) != 0) {
        check.systemError = errno;
        return check;
    }
    // Stands until a later step proves otherwise, so a link or an invalid recorded identity ends
    // as Changed too.
    check.verdict = Verdict::Changed;
    if (!S_ISREG(check.st.st_mode) || !recorded.identity.isValid() ||
        JournalFormat::recordedIdentity(check.st) != recorded.identity)
        return check;
    if (!recorded.bytesHash ||
        (recorded.changedNs != 0 && FileIdentity::of(check.st).changedNs == recorded.changedNs)) {
        check.verdict = Verdict::Same;
        return check;
    }
    const FileBytesHash::Read read = FileBytesHash::ofFile(fs, dirFd, name);
    // A read that fails without an errno falls through and stays Changed.
    if (!read.ok && read.systemError) {
        check.verdict = Verdict::Unreadable;
        check.systemError = read.systemError;
        return check;
    }
    // The identity is compared again, as the name may have got another file since the first stat.
    if (read.ok && read.hash == recorded.bytesHash &&
        JournalFormat::recordedIdentity(read.st) == recorded.identity)
        check.verdict = Verdict::Same;
    return check;
}

} // namespace RecordedFile

} // namespace tovix
