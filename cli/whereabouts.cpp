/*
 * Finds where a file named in the journal lies now, from two hashes of recorded moves and from
 * lstat calls on the disk. The constructor and addMove fill the hashes. A lookup tries one place
 * first, then may follow a recorded move to the other, and gives a Missing place when no regular
 * file turns up. Hits pass through found(), which reads the pixel size and length at that moment,
 * so two calls can differ if files are moved between them.
 */
#include "cli/whereabouts.h"

#include "scan/files/diskname.h"
#include "scan/files/pictureformats.h"

#include <QBuffer>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for a JPEG's frame header behind its metadata; GIF and BMP say
// their size in their first bytes.
constexpr qsizetype kFirstBytes = 16 * 1024;
constexpr qsizetype kHeadBytes = 256 * 1024;

} // namespace

const char *Place::word() const
{
    // Missing leaves the switch to share the last return, so there is a word for a value outside
    // the enum too.
    switch (kind) {
    case Folder:
        return "folder";
    case Holding:
        return "holding";
    case Restored:
        return "restored";
    case Missing:
        break;
    }
    return "missing";
}

Whereabouts::Whereabouts(const QByteArray &folder, const JournalFormat::Content *journal)
    : m_folder(folder)
{
    if (!journal)
        return;
    using State = JournalFormat::Move::State;
    for (const JournalFormat::Run &run : journal->runs)
        for (const JournalFormat::Move &move : run.moves)
            if (move.state == State::Moved) {
                const Moved moved{move.name, move.heldName, move.restored};
                // QHash::insert replaces the value of an equal key, so the walk must go from
                // oldest to newest: for a name moved in runs 1 and 3, run 3's move remains.
                m_byName.insert(move.name, moved);
                m_byHeld.insert(move.heldName, moved);
            }
}

void Whereabouts::addMove(const QByteArray &name, const QByteArray &heldName)
{
    const Moved moved{name, heldName, false};
    m_byName.insert(name, moved);
    m_byHeld.insert(heldName, moved);
}

bool Whereabouts::isFile(bool inHolding, const QByteArray &name) const
{
    // Tested before the path is built, since a name with a slash or ".." could lead out of the
    // folder.
    if (!JournalFormat::isSingleName(name))
        return false;
    struct stat st;
    const QByteArray path = m_folder + "/" + (inHolding ? DiskName::inHolding(name) : name);
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

Place Whereabouts::found(Place::Kind kind, const QByteArray &name) const
{
    Place place;
    place.kind = kind;
    place.name = name;
    // path() goes by kind and name, so both are set first; while kind is Missing it returns
    // nothing to open.
    place.pixels = pixelSize(path(place));
    struct stat st;
    if (::lstat(path(place).constData(), &st) == 0)
        place.length = st.st_size;
    return place;
}

Place Whereabouts::inFolder(const QByteArray &name) const
{
    if (isFile(false, name))
        return found(Place::Folder, name);
    // Moved by a later run.
    if (const auto later = m_byName.constFind(name); later != m_byName.cend())
        if (!later->restored && isFile(true, later->heldName))
            return found(Place::Holding, later->heldName);
    // A move marked restored ends here too once its name has left the folder: its held name is not
    // tried.
    return {};
}

Place Whereabouts::inHolding(const QByteArray &name) const
{
    // The held name comes first. Once it is gone, a regular file under the original name is enough
    // for Restored, whatever the move's restored flag says.
    if (isFile(true, name))
        return found(Place::Holding, name);
    // Put back since.
    if (const auto move = m_byHeld.constFind(name); move != m_byHeld.cend())
        if (isFile(false, move->name))
            return found(Place::Restored, move->name);
    return {};
}

Place Whereabouts::moved(const JournalFormat::Move &move) const
{
    using State = JournalFormat::Move::State;
    if (move.state == State::Unfinished) {
        // Still in the folder only if it is the file the move began with.
        struct stat st;
        const QByteArray path = m_folder + '/' + move.name;
        if (JournalFormat::isSingleName(move.name) && ::lstat(path.constData(), &st) == 0 &&
            JournalFormat::recordedIdentity(st) == move.identity)
            return found(Place::Folder, move.name);
        return {};
    }
    if (move.state != State::Moved)
        return inFolder(move.name);
    // This move's own held name is tried before the hashes, which know only the newest move of a
    // name that was moved twice.
    if (!move.restored && isFile(true, move.heldName))
        return found(Place::Holding, move.heldName);
    Place place = inFolder(move.name);
    // Only Folder is changed: a file that a later move took away again stays Holding.
    if (place.kind == Place::Folder)
        place.kind = Place::Restored;
    return place;
}

Place Whereabouts::kept(const JournalFormat::Move &move) const
{
    return move.keptInHolding ? inHolding(move.keptName) : inFolder(move.keptName);
}

QByteArray Whereabouts::path(const Place &place) const
{
    if (place.kind == Place::Missing)
        return {};
    return m_folder + "/" + (place.inHolding() ? DiskName::inHolding(place.name) : place.name);
}

QSize Whereabouts::pixelSize(const QByteArray &path)
{
    if (path.isEmpty())
        return {};
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a FIFO without
    // a writer from blocking the open before fstat can rule it out.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    QSize size;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Most headers are in the first few KB; a JPEG's frame can follow
        // a large block of metadata.
        for (const qsizetype want : {kFirstBytes, kHeadBytes}) {
            // A 300 KB file is tried with 16384 bytes, then with 262144; a 5000-byte file with its
            // 5000 only.
            QByteArray head(qsizetype(qMin<qint64>(st.st_size, want)), '\0');
            qsizetype got = 0;
            while (got < head.size()) {
                // The offset is given in each call, so the second pass starts at byte 0 again
                // without a seek.
                const ssize_t n = ::pread(fd, head.data() + got, size_t(head.size() - got), got);
                if (n <= 0)
                    break;
                got += n;
            }
            head.truncate(got);
            QBuffer buffer(&head);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // Any format a run may have been asked for and Qt reads: a moved
            // PNG, WebP or TIFF has its pixels shown too (a HEIC has none).
            if (!PictureFormats::all().decodes(reader.format()))
                break;
            size = reader.size();
            // Fewer bytes than wanted means the file ended or reading stopped, so a larger try is
            // not made.
            if (size.isValid() || got < want)
                break;
        }
    }
    ::close(fd);
    return size.isValid() ? size : QSize();
}
