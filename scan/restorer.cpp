/*
 * Puts files that a journal records as moved to a holding folder back under their old names,
 * without replacing a file that already has the name. open() has to succeed first: it takes the
 * folder's lock and hands m_content to the journal reader. restore() then walks the recorded moves
 * and passes each chosen one to restoreOne(), which compares the file on disk with the recorded
 * identity before touching it. putBack() tries a rename, then a hard link, then copyBack(), and a
 * success is written to the journal by recordRestored().
 */
#include "restorer.h"

#include "filemover.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Bounds the names findUnfinished() probes for one move.
constexpr int kMaxNumbered = 100000;

// Errors that mean the filesystem or kernel lacks the operation, not that this file was refused,
// so the caller goes on to its next method. EINVAL is among them because Linux gives it for a
// rename flag the filesystem does not know.
bool unsupported(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// Weaker than comparing identities: device and inode are left out, because a copy has an inode of
// its own.
bool sameContentAndTime(const FileIdentity &a, const FileIdentity &b)
{
    return a.size == b.size && a.modifiedNs == b.modifiedNs;
}

} // namespace

Restorer::Restorer(FileSystem &fs) : m_fs(fs), m_journalFile(fs) {}

Restorer::~Restorer()
{
    closeAll();
}

// Also runs on a Restorer that never opened anything. The lock goes last, so no other run gets in
// while the journal or the folders are still open here.
void Restorer::closeAll()
{
    m_journalFile.close();
    if (m_holdingFd >= 0)
        m_fs.close(m_holdingFd);
    if (m_folderFd >= 0)
        m_fs.close(m_folderFd);
    // Without this a second call would close descriptor numbers that may by then belong to
    // something else.
    m_holdingFd = m_folderFd = -1;
    m_lock.release();
}

// Failures come back as errno values. After an early return, whatever was already opened stays
// open, and the lock stays held if taken, until the next open() or the destructor.
int Restorer::open(const QByteArray &folder)
{
    closeAll();
    m_content = {};
    m_journalError = 0;
    m_folderFd = m_fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return errno;
    // No run moves files while they are put back.
    if (m_lock.acquire(m_fs, m_folderFd) == EWOULDBLOCK)
        return EWOULDBLOCK;
    m_holdingFd = m_fs.openAt(m_folderFd, FileMover::kHoldingName,
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A symbolic link under the holding name is not followed; ELOOP is reported as ENOTDIR, as for
    // a plain file there.
    if (m_holdingFd < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    struct stat st;
    if (m_fs.statAt(m_holdingFd, JournalFormat::kFileName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno; // no journal: nothing was ever recorded, and none is made
    return m_journalFile.openForAppend(m_holdingFd, m_content);
}

// False means the stat itself failed, and errno is left for the caller to read. Something other
// than a regular file gives true with a default identity: the name is taken, but not by a file
// that was recorded.
bool Restorer::statAt(int dirFd, const QByteArray &name, FileIdentity &identity)
{
    struct stat st;
    if (m_fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    identity = S_ISREG(st.st_mode) ? JournalFormat::recordedIdentity(st) : FileIdentity();
    return true;
}

QList<Restorer::Outcome> Restorer::restore(const Selection &selection, QList<QByteArray> *unmatched)
{
    qint64 run = selection.run;
    // Run 0 stands for the latest run that moved something. With runs 5, 6 and 7, where 7 has no
    // moves, the loop settles on 6.
    if (!selection.all && run == 0) {
        for (qsizetype r = m_content.runs.size() - 1; r >= 0 && run == 0; --r)
            if (!m_content.runs.at(r).moves.isEmpty())
                run = m_content.runs.at(r).id;
    }
    QList<bool> nameMatched(selection.names.size(), false);
    auto wanted = [&](const QByteArray &name) {
        if (selection.names.isEmpty())
            return true;
        bool any = false;
        // The loop does not stop at the first match, so a name asked for twice, or in both plain
        // and escaped form, has each of its entries marked.
        for (qsizetype i = 0; i < selection.names.size(); ++i) {
            const QByteArray &asked = selection.names.at(i);
            if (asked == name || asked == JournalFormat::escapeName(name)) {
                nameMatched[i] = true;
                any = true;
            }
        }
        return any;
    };

    // Newest first: a name moved twice gets back the file that left it last.
    QList<Outcome> outcomes;
    const QList<JournalFormat::Run> runs = m_content.runs; // restoring records into m_content
    // If a.jpg was moved in runs 3 and 5 and all runs are restored, the file of run 5 takes the
    // name and the one of run 3 ends as NameTaken.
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
    // A name counts as matched once a chosen run has a move for it, whatever the outcome of
    // restoring it.
    if (unmatched)
        for (qsizetype i = 0; i < selection.names.size(); ++i)
            if (!nameMatched.at(i))
                unmatched->append(selection.names.at(i));
    return outcomes;
}

// Empty both when no aside file matches and when the folder cannot be listed; restoreOne() then
// goes on to search the holding folder.
QByteArray Restorer::findAside(const FileIdentity &identity)
{
    // The mover's aside names: ".tovix-<pid>-<n>.moving".
    static const QRegularExpression asideName(QStringLiteral("^\\.tovix-[0-9]+-[0-9]+\\.moving$"));
    const int listing = m_fs.openAt(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<QByteArray> names;
    if (listing < 0 || m_fs.readDirectory(listing, names) != 0)
        return {};
    for (const QByteArray &name : names) {
        // Latin-1 turns each byte into one character, so a name that is not valid UTF-8 can be
        // tested too.
        if (!asideName.match(QLatin1String(name)).hasMatch())
            continue;
        FileIdentity there;
        // The pattern alone is not enough, since an aside file may be left from another move.
        if (statAt(m_folderFd, name, there) && there == identity)
            return name;
    }
    return {};
}

bool Restorer::findUnfinished(const JournalFormat::Move &move, QByteArray &heldName,
                              FileIdentity &held)
{
    // The mover takes the first free numbered name, so its file is among the
    // names taken in a row from the plain one; the rename and link routes keep
    // the file itself, the copy route makes a new one of the same length and
    // time, which the mover names last.
    bool found = false;
    // With the first two names taken and the third free, only those two are considered: the first
    // gap ends the search.
    for (int n = 1; n <= kMaxNumbered; ++n) {
        const QByteArray candidate = FileMover::numberedName(move.name, n);
        FileIdentity there;
        if (!statAt(m_holdingFd, candidate, there))
            break;
        // An exact identity is the moved file itself, so nothing later can be a better match.
        if (there == move.identity) {
            heldName = candidate;
            held = there;
            return true;
        }
        // A match on length and time is only remembered, and a later one replaces it. If names 1
        // and 2 both match, 2 is kept. The copy's own identity is handed back, so that
        // restoreOne() compares against the copy and not the original.
        if (there.isValid() && sameContentAndTime(there, move.identity)) {
            heldName = candidate;
            held = there;
            found = true;
        }
    }
    return found;
}

Restorer::Outcome Restorer::restoreOne(qint64 run, const JournalFormat::Move &move)
{
    using State = JournalFormat::Move::State;
    Outcome outcome;
    outcome.run = run;
    outcome.move = move;
    // This and the next case are settled from the journal alone, without looking at the disk.
    if (move.restored) {
        outcome.result = Result::AlreadyRestored;
        return outcome;
    }
    if (move.state == State::NotMoved) {
        outcome.result = Result::NeverMoved;
        return outcome;
    }
    // A held copy differs from the original in inode, so its own recorded identity is preferred
    // when there is one.
    FileIdentity expected = move.heldIdentity.isValid() ? move.heldIdentity : move.identity;
    outcome.heldName = move.heldName;
    if (move.state == State::Unfinished) {
        // Killed during the move: the disk says how far it got.
        FileIdentity inFolder;
        // Has to come before the searches below: the copy route may already have left a full copy
        // in the holding folder while the original still has its name.
        if (statAt(m_folderFd, move.name, inFolder) && inFolder == move.identity) {
            outcome.result = Result::NeverMoved;
            return outcome;
        }
        // Killed on the copy route after the original was renamed aside in
        // its folder: the original itself goes back under its name; its
        // complete copy stays in Tovix_Temp.
        const QByteArray aside = findAside(move.identity);
        if (!aside.isEmpty()) {
            outcome.heldName = aside;
            if (m_fs.renameNoReplace(m_folderFd, aside.constData(), m_folderFd,
                                     move.name.constData()) == 0) {
                outcome.result = Result::Restored;
                recordRestored(run, move);
            } else {
                outcome.systemError = errno;
                outcome.result = errno == EEXIST ? Result::NameTaken : Result::Failed;
            }
            return outcome;
        }
        // On success both the held name and the expected identity are filled in, and the move
        // continues below like a finished one.
        if (!findUnfinished(move, outcome.heldName, expected)) {
            outcome.result = Result::Missing;
            return outcome;
        }
    }

    FileIdentity held;
    if (!statAt(m_holdingFd, outcome.heldName, held)) {
        // Only ENOENT shows that the file is gone; after another error its whereabouts are
        // unknown.
        if (errno != ENOENT) {
            outcome.systemError = errno;
            outcome.result = Result::Failed;
            return outcome;
        }
        // Put back by a restore that was ended before it could record it.
        FileIdentity inFolder;
        // A rename or link back keeps the held file's identity, which is how such a restore is
        // recognised.
        const bool back = statAt(m_folderFd, move.name, inFolder) &&
                          (inFolder == expected || inFolder == move.identity);
        outcome.result = back ? Result::AlreadyRestored : Result::Missing;
        return outcome;
    }
    // Something else now has the held name, or the file was edited; it is left where it is.
    if (held != expected) {
        outcome.result = Result::Changed;
        return outcome;
    }
    outcome.result = putBack(outcome.heldName, move.name, expected, outcome.systemError);
    if (outcome.result == Result::Restored)
        recordRestored(run, move);
    return outcome;
}

// Called only after the file is back. A journal failure does not undo that: the first error is
// kept, later lines are no longer appended, and the flag in m_content is still set, so another
// restore() on this object reports AlreadyRestored.
void Restorer::recordRestored(qint64 run, const JournalFormat::Move &move)
{
    const QByteArray line =
        JournalFormat::restoredLine(run, move.seq, JournalFormat::utcNow()) + '\n';
    if (!m_journalError) {
        m_journalError = m_journalFile.append(line);
        // Flushed for each file, before the next one is put back.
        if (!m_journalError)
            m_journalError = m_journalFile.sync();
    }
    if (JournalFormat::Move *journaled = m_content.findMove(run, move.seq))
        journaled->restored = true;
}

// Each method refuses a taken name by itself, so there is no separate check that another program
// could slip past.
Restorer::Result Restorer::putBack(const QByteArray &heldName, const QByteArray &name,
                                   const FileIdentity &expected, int &systemError)
{
    const char *from = heldName.constData();
    const char *to = name.constData();
    if (m_fs.renameNoReplace(m_holdingFd, from, m_folderFd, to) == 0)
        return Result::Restored;
    systemError = errno;
    if (errno == EEXIST)
        return Result::NameTaken;
    // A hard link cannot cross filesystems either, so the link step is skipped.
    if (errno == EXDEV)
        return copyBack(heldName, name, expected, systemError);
    if (!unsupported(errno))
        return Result::Failed;

    // Until the unlink below, the file has both names, so a stop in between loses nothing.
    if (m_fs.linkAt(m_holdingFd, from, m_folderFd, to) != 0) {
        systemError = errno;
        if (errno == EEXIST)
            return Result::NameTaken;
        // EPERM is what Linux gives for a hard link on a filesystem that has none.
        if (errno == EXDEV || errno == EPERM || unsupported(errno))
            return copyBack(heldName, name, expected, systemError);
        return Result::Failed;
    }
    if (m_fs.unlinkAt(m_holdingFd, from, 0) != 0) {
        systemError = errno;
        m_fs.unlinkAt(m_folderFd, to, 0); // Tovix_Temp still holds it: as it was
        return Result::Failed;
    }
    // Clears the error left by the refused rename.
    systemError = 0;
    return Result::Restored;
}

Restorer::Result Restorer::copyBack(const QByteArray &heldName, const QByteArray &name,
                                    const FileIdentity &expected, int &systemError)
{
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name.
    const int source =
        m_fs.openAt(m_holdingFd, heldName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (source < 0) {
        systemError = errno;
        return Result::Failed;
    }
    struct stat st;
    // Checked again on the open descriptor, so the bytes read below come from the very file that
    // was compared, even if the name changes hands meanwhile.
    if (m_fs.fstat(source, &st) != 0 || !S_ISREG(st.st_mode) ||
        JournalFormat::recordedIdentity(st) != expected) {
        m_fs.close(source);
        return Result::Changed;
    }
    // Named as the mover's partial copies are not, and with no picture's
    // extension, so that no run lists it and a cut-short copy is recognisable.
    QByteArray temporary;
    int copy = -1;
    // Only a taken name leads to another try, and the counter gives that try a new number; another
    // error, such as a full disk, ends the loop at once with errno intact.
    for (int attempt = 0; attempt < 100 && copy < 0; ++attempt) {
        temporary = ".tovix-restore-" + QByteArray::number(qint64(::getpid())) + "-" +
                    QByteArray::number(++m_temporaryCounter) + ".part";
        copy = m_fs.openAt(m_folderFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (copy < 0 && errno != EEXIST)
            break;
    }
    if (copy < 0) {
        systemError = errno;
        m_fs.close(source);
        return Result::Failed;
    }
    // The error is passed by value, so the unlink cannot overwrite it. The held file has not been
    // touched at any point where this is used.
    auto abandon = [&](int err, Result result = Result::Failed) {
        systemError = err;
        m_fs.unlinkAt(m_folderFd, temporary.constData(), 0);
        return result;
    };
    char buffer[256 * 1024];
    int copyError = 0;
    for (;;) {
        const ssize_t got = m_fs.read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copyError = got < 0 ? errno : 0;
            break;
        }
        // A write may take less than asked: if 100000 of 262144 bytes go out, the next call starts
        // at offset 100000 with 162144 left.
        for (ssize_t done = 0; done < got && !copyError;) {
            const ssize_t put = m_fs.write(copy, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            // A write of zero bytes counts as a full disk; otherwise the loop could spin forever.
            if (put <= 0)
                copyError = put < 0 ? errno : ENOSPC;
            else
                done += put;
        }
        if (copyError)
            break;
    }
    m_fs.close(source);
    if (copyError) {
        m_fs.close(copy);
        return abandon(copyError);
    }
    m_fs.fchmod(copy, st.st_mode & 07777);
    // Set after the last write, which would itself have changed the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    m_fs.futimens(copy, times);
    const bool flushed = m_fs.fsync(copy) == 0;
    // Saved before the close, which may set errno anew.
    const int flushError = errno;
    // The close stands first in the condition so that it also runs after a failed flush; the flush
    // error is the one reported then.
    if (m_fs.close(copy) != 0 || !flushed)
        return abandon(flushed ? errno : flushError);

    // Named without replacing: a rename that refuses, else a link, else (FAT)
    // the name claimed by an empty file made exclusively, then the copy put
    // over that placeholder of our own.
    const char *t = name.constData();
    const char *temp = temporary.constData();
    if (m_fs.renameNoReplace(m_folderFd, temp, m_folderFd, t) != 0) {
        if (errno == EEXIST)
            return abandon(EEXIST, Result::NameTaken);
        if (!unsupported(errno))
            return abandon(errno);
        if (m_fs.linkAt(m_folderFd, temp, m_folderFd, t) == 0) {
            // Both names belong to the same file here, so dropping the temporary one leaves the
            // data in place.
            m_fs.unlinkAt(m_folderFd, temp, 0);
        } else {
            if (errno == EEXIST)
                return abandon(EEXIST, Result::NameTaken);
            if (errno != EPERM && !unsupported(errno))
                return abandon(errno);
            // O_EXCL makes the check and the claim one step, which the plain rename below could
            // not do, since it replaces what it finds.
            const int placeholder = m_fs.openAt(m_folderFd, t, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (placeholder < 0)
                return abandon(errno, errno == EEXIST ? Result::NameTaken : Result::Failed);
            m_fs.close(placeholder);
            if (m_fs.renameAt(m_folderFd, temp, m_folderFd, t) != 0) {
                const int err = errno;
                // Without this an empty file would keep the name and block a later restore.
                m_fs.unlinkAt(m_folderFd, t, 0);
                return abandon(err);
            }
        }
    }
    // The copy's name is on disk before the file in Tovix_Temp goes.
    m_fs.fsync(m_folderFd);
    // The held file goes last, so every failure before this point leaves it in the holding folder.
    if (m_fs.unlinkAt(m_holdingFd, heldName.constData(), 0) != 0) {
        systemError = errno;
        m_fs.unlinkAt(m_folderFd, t, 0); // Tovix_Temp still holds it: as it was
        return Result::Failed;
    }
    systemError = 0;
    return Result::Restored;
}
