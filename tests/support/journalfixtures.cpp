// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/journalfixtures.h"

#include "scan/files/folderlisting.h"
#include "scan/record/journalfile.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovix {

namespace JournalFixtures {

// Runs the engine over a folder and gives back what the run reported and left on disk, in forms a
// test can compare. The policy and the observers are in place before performRun(), and the counts
// are read after it. The other functions look at the folder afterwards without changing it, or
// reduce a restore's outcome to one word.
RunResult scan(const QByteArray &root, FileSystem &fs, const QList<ScanObserver *> &observers,
               const CompareSettings &settings, bool dryRun)
{
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    host.settings = settings;
    ScanEngine engine(host, fs);
    ScanPolicy policy;
    policy.dryRun = dryRun;
    engine.setPolicy(policy);
    for (ScanObserver *observer : observers)
        engine.addObserver(observer);
    engine.startTimer();
    engine.performRun();
    return {engine.DupCount(), engine.ErrCount(), host.errors};
}

QMap<QByteArray, QByteArray> snapshot(const QByteArray &root)
{
    QMap<QByteArray, QByteArray> found;
    // The lambda gets itself as a parameter because it cannot name itself while it is being
    // defined. Folders at depth 0 are entered, deeper ones only noted: for a/b/c.jpg the map holds
    // a and a/b, but not the picture.
    const auto add = [&](const QByteArray &relative, auto &self, int depth) -> void {
        const QByteArray folder = relative.isEmpty() ? root : joinPath(root, relative);
        for (const QByteArray &name : Fixtures::namesIn(folder)) {
            const QByteArray key = relative.isEmpty() ? name : relative + '/' + name;
            struct stat st;
            // With lstat() a link to a folder is not entered, and a name that has vanished since
            // the listing is left out.
            if (::lstat(joinPath(folder, name).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                found.insert(key, "<folder>");
                if (depth == 0)
                    self(key, self, depth + 1);
            } else {
                found.insert(key, Fixtures::readFile(joinPath(folder, name)));
            }
        }
    };
    add({}, add, 0);
    return found;
}

JournalFormat::Content readJournal(const QByteArray &root, int *error)
{
    JournalFormat::Content content;
    const QByteArray holding = joinPath(root, "Tovix_Temp");
    const int fd = ::open(holding.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a holding folder the content stays as constructed and the error is the one from
    // open(), ENOENT for a missing folder.
    const int err = fd < 0 ? errno : JournalFile::read(FileSystem::real(), fd, content);
    if (fd >= 0)
        ::close(fd);
    if (error)
        *error = err;
    return content;
}

FileIdentity identityOf(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? JournalFormat::recordedIdentity(st)
                                               : FileIdentity();
}

QByteArray verdict(const Restorer::Outcome &outcome)
{
    using Refusal = Restorer::Refusal;
    // The order decides the word: a refusal wins over the state, which is consulted only when
    // there is none. A move refused as NameTaken gives "nameTaken" even if its state is Changed.
    if (outcome.restored)
        return Verdict::Restored;
    switch (outcome.refusal) {
    case Refusal::NameTaken:
        return Verdict::NameTaken;
    case Refusal::BadName:
        return Verdict::BadName;
    case Refusal::Failed:
        return Verdict::Failed;
    case Refusal::None:
        break;
    }
    switch (outcome.state) {
    case MoveState::PutBack:
        return Verdict::AlreadyBack;
    case MoveState::NotMoved:
        return Verdict::NeverMoved;
    case MoveState::Changed:
        return Verdict::Changed;
    case MoveState::Missing:
        return Verdict::Missing;
    case MoveState::Unfinished:
        return Verdict::Unproven;
    case MoveState::Held:
        break;
    }
    // Reached when the outcome is neither restored nor refused and the state is still Held.
    return "held, with no reason";
}

} // namespace JournalFixtures

} // namespace tovix
