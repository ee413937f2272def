// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/restorer.h"

#include "scan/files/contentdigest.h"
#include "scan/files/diskname.h"
#include "scan/files/holdingfolder.h"
#include "scan/files/noreplace.h"
#include "scan/record/recordedfile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace tovix {

namespace {

// Files of an unfinished move's length and time whose content is compared
// with its digest, the last names first: the mover names its copy at the
// first free name, after those taken before.
constexpr int kMaxDigestCandidates = 16;

bool sameContentAndTime(const FileIdentity &a, const FileIdentity &b)
{
    return a.size == b.size && a.modifiedNs == b.modifiedNs;
}

} // namespace

Restorer::Restorer(FileSystem &fs)
    : m_fs(fs), m_aside(fs, [this] { return hiddenName(DiskName::Use::Moving); }),
      // Named as the mover's partial copies are not, and with no picture's
      // extension, so that no run lists it and a cut-short copy is
      // recognisable (removed by the next restore).
      m_copy(fs, [this] { return hiddenName(DiskName::Use::Part); }), m_journalFile(fs)
{
}

Restorer::~Restorer()
{
    closeAll();
}

void Restorer::closeAll()
{
    m_journalFile.close();
    if (m_holdingFd >= 0)
        m_fs.close(m_holdingFd);
    if (m_folderFd >= 0)
        m_fs.close(m_folderFd);
    m_holdingFd = m_folderFd = -1;
    m_lock.release();
}

QByteArray Restorer::hiddenName(DiskName::Use use)
{
    return DiskName::hidden(DiskName::Maker::Restore, use, ++m_temporaryCounter);
}

OpenOutcome Restorer::open(const QByteArray &folder)
{
    closeAll();
    m_content = {};
    m_journalError = 0;
    m_folderFd = m_fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return OpenOutcome::ofRecord(errno);
    // No run moves files while they are put back.
    if (m_lock.acquire(m_fs, m_folderFd).kind() == OpenOutcome::Busy)
        return OpenOutcome::busy();
    // Only a restore makes its parts, and none is under way: the lock is ours.
    if (!m_checkOnly)
        SafeCopy::removeStaleParts(m_fs, m_folderFd, DiskName::Maker::Restore);
    m_holdingFd = HoldingFolder::open(m_fs, m_folderFd, O_CLOEXEC);
    if (m_holdingFd < 0)
        return OpenOutcome::ofRecord(errno);
    struct stat st;
    if (m_fs.statAt(m_holdingFd, DiskName::kJournal, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return OpenOutcome::ofRecord(errno); // nothing was ever recorded, and none is made
    if (m_checkOnly)
        return OpenOutcome::ofRecord(JournalFile::read(m_fs, m_holdingFd, m_content));
    return OpenOutcome::ofRecord(m_journalFile.openForAppend(m_holdingFd, m_content));
}

bool Restorer::statAt(int dirFd, const QByteArray &name, FileIdentity &identity)
{
    struct stat st;
    if (m_fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    identity = S_ISREG(st.st_mode) ? JournalFormat::recordedIdentity(st) : FileIdentity();
    return true;
}

qint64 Restorer::runOf(const Selection &selection) const
{
    if (selection.all || selection.run != 0)
        return selection.all ? 0 : selection.run;
    for (qsizetype r = m_content.runs.size() - 1; r >= 0; --r)
        if (!m_content.runs.at(r).moves.isEmpty())
            return m_content.runs.at(r).id;
    return 0;
}

QList<Restorer::Outcome> Restorer::restore(const Selection &selection, QList<QByteArray> *unmatched)
{
    const qint64 run = runOf(selection);
    QList<bool> nameMatched(selection.names.size(), false);
    auto wanted = [&](const QByteArray &name) {
        if (selection.names.isEmpty())
            return true;
        bool any = false;
        for (qsizetype i = 0; i < selection.names.size(); ++i) {
            const QByteArray &asked = selection.names.at(i);
            // The bytes alone: an escaped form would also name another file.
            if (asked == name) {
                nameMatched[i] = true;
                any = true;
            }
        }
        return any;
    };

    // Newest first: a name moved twice gets back the file that left it last.
    QList<Outcome> outcomes;
    const QList<JournalFormat::Run> runs = m_content.runs; // restoring records into m_content
    for (qsizetype r = runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &journaled = runs.at(r);
        if (!selection.all && journaled.id != run)
            continue;
        for (qsizetype m = journaled.moves.size() - 1; m >= 0; --m) {
            const JournalFormat::Move &move = journaled.moves.at(m);
            if (wanted(move.name))
                outcomes.append(restoreOne(journaled.id, move));
        }
    }
    if (unmatched)
        for (qsizetype i = 0; i < selection.names.size(); ++i)
            if (!nameMatched.at(i))
                unmatched->append(selection.names.at(i));
    return outcomes;
}

QByteArray Restorer::findAside(const FileIdentity &identity)
{
    // Under the mover's aside names only the file itself, its device and
    // inode, is taken: a journal cannot name those.
    if (!identity.isValid() || identity.inode == 0)
        return {};
    const int listing = m_fs.openAt(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<QByteArray> names;
    if (listing < 0 || m_fs.readDirectory(listing, names) != 0)
        return {};
    for (const QByteArray &name : names) {
        if (!DiskName::isHidden(name, DiskName::Maker::Mover, DiskName::Use::Moving))
            continue;
        FileIdentity there;
        if (statAt(m_folderFd, name, there) && there.isValid() && there == identity)
            return name;
    }
    return {};
}

Restorer::Found Restorer::findUnfinished(const JournalFormat::Move &move, QByteArray &heldName,
                                         FileIdentity &held)
{
    // The mover takes the first free numbered name, so its file is among the
    // names taken in a row from the plain one. The rename and link routes
    // keep the file itself: its device and inode tell it. The copy route
    // makes a new file of the same length and time, which only the digest
    // its intent recorded tells from any other such file; one that only
    // looks like it is reported, never put back.
    QList<QByteArray> lookalikes;
    QList<FileIdentity> lookalikeIdentities;
    const bool identityKnown = move.identity.isValid() && move.identity.inode != 0;
    for (int n = 1; n <= DiskName::kMaxNumbered; ++n) {
        const QByteArray candidate = DiskName::numbered(move.name, n);
        FileIdentity there;
        if (!JournalFormat::isSingleName(candidate) || !statAt(m_holdingFd, candidate, there))
            break;
        if (!there.isValid())
            continue;
        if (identityKnown && there == move.identity) {
            heldName = candidate;
            held = there;
            return Found::Proven;
        }
        if (sameContentAndTime(there, move.identity)) {
            lookalikes.append(candidate);
            lookalikeIdentities.append(there);
        }
    }
    if (lookalikes.isEmpty())
        return Found::None;
    if (ContentDigest::isDigest(move.digest)) {
        const qsizetype last = lookalikes.size() - 1;
        for (qsizetype i = last; i >= 0 && i > last - kMaxDigestCandidates; --i) {
            struct stat st;
            const QByteArray digest =
                ContentDigest::ofFile(m_fs, m_holdingFd, lookalikes.at(i), &st);
            if (digest == move.digest &&
                JournalFormat::recordedIdentity(st) == lookalikeIdentities.at(i)) {
                heldName = lookalikes.at(i);
                held = lookalikeIdentities.at(i);
                return Found::Proven;
            }
        }
    }
    heldName = lookalikes.last();
    held = lookalikeIdentities.last();
    return Found::LooksLike;
}

namespace {

void putBackNow(Restorer::Outcome &outcome)
{
    outcome.state = MoveState::PutBack;
    outcome.restored = true;
    outcome.refusal = Restorer::Refusal::None;
    outcome.systemError = 0;
}

void refused(Restorer::Outcome &outcome, Restorer::Refusal refusal, int systemError)
{
    outcome.refusal = refusal;
    outcome.systemError = systemError;
}

// A file that is not as the run recorded it, or cannot be read to tell, is
// left where it is.
Restorer::Outcome refusedAfter(const RecordedFile::Check &check, Restorer::Outcome &outcome)
{
    switch (check.verdict) {
    case RecordedFile::Verdict::Same:
        break;
    case RecordedFile::Verdict::Changed:
        outcome.state = MoveState::Changed;
        break;
    case RecordedFile::Verdict::Unreadable:
    case RecordedFile::Verdict::Gone:
        refused(outcome, Restorer::Refusal::Failed, check.systemError);
        break;
    }
    return outcome;
}

} // namespace

Restorer::Outcome Restorer::restoreOne(qint64 run, const JournalFormat::Move &move)
{
    using State = JournalFormat::Move::State;
    Outcome outcome;
    outcome.run = run;
    outcome.move = move;
    if (move.restored) {
        outcome.state = MoveState::PutBack;
        return outcome;
    }
    if (move.state == State::NotMoved) {
        outcome.state = MoveState::NotMoved;
        return outcome;
    }
    // Whatever the journal's reader let through: only entries directly in
    // the folder and in Tovix_Temp, and never the journal itself.
    const bool heldNameOk =
        move.state != State::Moved ||
        (JournalFormat::isSingleName(move.heldName) && move.heldName != DiskName::kJournal);
    if (!JournalFormat::isSingleName(move.name) || move.name == DiskName::kHoldingFolder ||
        !heldNameOk) {
        outcome.state = MoveState::Missing;
        refused(outcome, Refusal::BadName, 0);
        return outcome;
    }
    FileIdentity expected = move.heldIdentity.isValid() ? move.heldIdentity : move.identity;
    outcome.heldName = move.heldName;
    if (move.state == State::Unfinished) {
        // Killed during the move: the disk says how far it got.
        FileIdentity inFolder;
        if (statAt(m_folderFd, move.name, inFolder) && inFolder.isValid() &&
            inFolder == move.identity) {
            outcome.state = MoveState::NotMoved;
            return outcome;
        }
        // Killed after the original was renamed aside in its folder: the
        // original itself goes back under its name; a complete copy or a
        // link of it stays in Tovix_Temp.
        const QByteArray aside = findAside(move.identity);
        if (!aside.isEmpty()) {
            outcome.heldName = aside;
            outcome.state = MoveState::Unfinished;
            const RecordedFile::Check original =
                RecordedFile::check(m_fs, m_folderFd, aside, {move.identity, 0, move.bytesHash});
            if (original.verdict != RecordedFile::Verdict::Same)
                return refusedAfter(original, outcome);
            if (m_checkOnly) {
                wouldPutBack(move.name, outcome);
                return outcome;
            }
            const int err = NoReplace::name(m_fs, m_folderFd, aside, m_folderFd, move.name);
            if (err == 0) {
                putBackNow(outcome);
                recordRestored(run, move);
            } else {
                refused(outcome, err == EEXIST ? Refusal::NameTaken : Refusal::Failed, err);
            }
            return outcome;
        }
        switch (findUnfinished(move, outcome.heldName, expected)) {
        case Found::Proven:
            break;
        case Found::LooksLike:
            outcome.state = MoveState::Unfinished;
            return outcome;
        case Found::None:
            outcome.state = MoveState::Missing;
            return outcome;
        }
    }

    // A restore acts on the file, so it reads the bytes whatever the change
    // time on record says: where file times are coarse, a write in the clock
    // tick of the move's record leaves that time as it was.
    const RecordedFile::Check held =
        RecordedFile::check(m_fs, m_holdingFd, outcome.heldName, {expected, 0, move.bytesHash});
    if (held.verdict == RecordedFile::Verdict::Gone && held.systemError == ENOENT) {
        // Put back by a restore that was ended before it could record it.
        FileIdentity inFolder;
        const bool back = statAt(m_folderFd, move.name, inFolder) && inFolder.isValid() &&
                          (inFolder == expected || inFolder == move.identity);
        outcome.state = back ? MoveState::PutBack : MoveState::Missing;
        return outcome;
    }
    if (held.verdict != RecordedFile::Verdict::Same)
        return refusedAfter(held, outcome);
    if (m_checkOnly) {
        wouldPutBack(move.name, outcome);
        return outcome;
    }
    putBack(move.name, expected, outcome);
    if (outcome.restored)
        recordRestored(run, move);
    return outcome;
}

void Restorer::wouldPutBack(const QByteArray &name, Outcome &outcome)
{
    struct stat st;
    if (m_fs.statAt(m_folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        refused(outcome, Refusal::NameTaken, 0);
    else if (errno == ENOENT)
        putBackNow(outcome);
    else
        refused(outcome, Refusal::Failed, errno);
}

void Restorer::recordRestored(qint64 run, const JournalFormat::Move &move)
{
    const QByteArray line =
        JournalFormat::restoredLine(run, move.seq, JournalFormat::utcNow()) + '\n';
    if (!m_journalError) {
        m_journalError = m_journalFile.append(line);
        if (!m_journalError)
            m_journalError = m_journalFile.sync();
    }
    if (JournalFormat::Move *journaled = m_content.findMove(run, move.seq))
        journaled->restored = true;
}

void Restorer::takeBack(const QByteArray &name, const struct stat &made)
{
    m_aside.remove(m_folderFd, name,
                   [&](const struct stat &st) { return AsideRemoval::sameFile(st, made); });
}

void Restorer::putBack(const QByteArray &name, const FileIdentity &expected, Outcome &outcome)
{
    const QByteArray &heldName = outcome.heldName;
    const char *from = heldName.constData();
    const char *to = name.constData();
    if (m_fs.renameNoReplace(m_holdingFd, from, m_folderFd, to) == 0)
        return putBackNow(outcome);
    if (errno == EEXIST)
        return refused(outcome, Refusal::NameTaken, errno);
    if (errno == EXDEV)
        return copyBack(name, expected, outcome);
    if (!NoReplace::unsupported(errno))
        return refused(outcome, Refusal::Failed, errno);

    if (m_fs.linkAt(m_holdingFd, from, m_folderFd, to) != 0) {
        if (errno == EEXIST)
            return refused(outcome, Refusal::NameTaken, errno);
        if (errno == EXDEV || errno == EPERM || NoReplace::unsupported(errno))
            return copyBack(name, expected, outcome);
        return refused(outcome, Refusal::Failed, errno);
    }
    // What the link holds: the file the held name had at that instant. One
    // saved over the held name since its check is not the moved file.
    struct stat linked;
    if (m_fs.statAt(m_folderFd, to, &linked, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(outcome, Refusal::Failed, errno);
    if (JournalFormat::recordedIdentity(linked) != expected) {
        takeBack(name, linked);
        outcome.state = MoveState::Changed;
        return;
    }
    // The held name goes only from that file: a new version saved there
    // meanwhile stays, and the moved file is back all the same.
    const AsideRemoval::Result removed =
        m_aside.remove(m_holdingFd, heldName,
                       [&](const struct stat &st) { return AsideRemoval::sameFile(st, linked); });
    if (removed.outcome == AsideRemoval::Outcome::Failed) {
        takeBack(name, linked); // Tovix_Temp still holds it: as it was
        return refused(outcome, Refusal::Failed, removed.systemError);
    }
    putBackNow(outcome);
}

void Restorer::copyBack(const QByteArray &name, const FileIdentity &expected, Outcome &outcome)
{
    const QByteArray &heldName = outcome.heldName;
    const int source =
        m_fs.openAt(m_holdingFd, heldName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (source < 0)
        return refused(outcome, Refusal::Failed, errno);
    struct stat st;
    if (m_fs.fstat(source, &st) != 0 || !S_ISREG(st.st_mode) ||
        JournalFormat::recordedIdentity(st) != expected) {
        m_fs.close(source);
        outcome.state = MoveState::Changed;
        return;
    }
    const SafeCopy::Result copied = m_copy.copy(
        source, st, m_folderFd, name, SafeCopy::Naming::Exact, SafeCopy::Source::MustStay);
    switch (copied.step) {
    case SafeCopy::Step::Done:
        break;
    case SafeCopy::Step::Changed:
        outcome.state = MoveState::Changed;
        return;
    case SafeCopy::Step::Name:
        return refused(outcome, copied.systemError == EEXIST ? Refusal::NameTaken : Refusal::Failed,
                       copied.systemError);
    case SafeCopy::Step::Create:
    case SafeCopy::Step::Copy:
    case SafeCopy::Step::Flush:
        return refused(outcome, Refusal::Failed, copied.systemError);
    }
    const struct stat &made = copied.made;
    // The copy's name is on the disk before the file in Tovix_Temp goes; and
    // the held name goes only from the file that was copied.
    const AsideRemoval::Result removed =
        m_aside.remove(m_holdingFd, heldName, [&](const struct stat &aside) {
            return JournalFormat::recordedIdentity(aside) == expected;
        });
    switch (removed.outcome) {
    case AsideRemoval::Outcome::Removed:
    case AsideRemoval::Outcome::Vanished:
        break;
    case AsideRemoval::Outcome::Changed:
        // Another file saved at the held name since: it stays, and the copy
        // of the moved one is back. The moved file itself written to since:
        // it stays in Tovix_Temp as it is now, and the copy goes.
        if (!AsideRemoval::sameFile(removed.aside, st))
            break;
        takeBack(name, made);
        outcome.state = MoveState::Changed;
        return;
    case AsideRemoval::Outcome::Failed:
        takeBack(name, made); // Tovix_Temp still holds it: as it was
        return refused(outcome, Refusal::Failed, removed.systemError);
    }
    putBackNow(outcome);
}

Restorer::Counts Restorer::Counts::of(const QList<Outcome> &outcomes)
{
    Counts counts;
    for (const Outcome &outcome : outcomes) {
        if (outcome.restored)
            ++counts.restored;
        else if (outcome.left())
            ++counts.left;
        else if (outcome.state == MoveState::PutBack)
            ++counts.alreadyBack;
        else
            ++counts.neverMoved;
    }
    return counts;
}

} // namespace tovix
