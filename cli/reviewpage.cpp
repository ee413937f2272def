#include "cli/reviewpage.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"
#include "cli/moveorder.h"
#include "cli/whereabouts.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/record/journalformat.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ReviewPage {

namespace {

using JournalFormat::Move;

// UTF-8 text made safe inside HTML, in an element or an attribute.
QByteArray escaped(const QByteArray &utf8)
{
    return QString::fromUtf8(utf8).toHtmlEscaped().toUtf8();
}

// A name as the command line shows it, then made safe for HTML.
QByteArray html(const QByteArray &bytes)
{
    return escaped(CliOutput::name(bytes));
}

// A time field as the journal writes it, else escaped as a name is.
QByteArray time(const QByteArray &field)
{
    return JournalFormat::isJournalTime(field) ? field : html(field);
}

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

QByteArray sizeText(qint64 size)
{
    if (size < 0)
        return "size unknown";
    // Grouped in threes, so that sizes of a pair compare at a glance.
    QByteArray digits = num(size);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return digits + " bytes";
}

QByteArray picture(const QByteArray &url, const QByteArray &label)
{
    if (url.isEmpty())
        return "<div class=\"none\">no picture</div>";
    const QByteArray href = escaped(url);
    return "<a href=\"" + href + "\"><img src=\"" + href + "\" alt=\"" + label +
           "\" loading=\"lazy\"></a>";
}

// Where a file is now, in words, and its picture when it is anywhere.
QByteArray placeText(const Place &place)
{
    switch (place.kind) {
    case Place::Folder:
        return "in the folder as " + html(place.name);
    case Place::Holding:
        return "in Tovix_Temp as " + html(place.name);
    case Place::Restored:
        return "put back as " + html(place.name);
    case Place::Missing:
        break;
    }
    return "no longer in the folder or Tovix_Temp";
}

QByteArray fileCell(const QByteArray &folder, const QByteArray &shownName, qint64 length,
                    const Place &place, const char *label)
{
    const QByteArray url = place.kind == Place::Missing
                               ? QByteArray()
                               : pictureUrl(folder, place.name, place.inHolding());
    QByteArray cell = "<td>" + picture(url, label) + "<div class=\"name\">" + shownName + "</div>";
    cell += "<div>" + placeText(place) + "</div><div>" + sizeText(place.lengthOr(length));
    const QByteArray pixels = CliText::pixelsText(place.pixels);
    if (!pixels.isEmpty())
        cell += ", " + pixels + " pixels";
    return cell + "</div></td>";
}

// A shell word for the bytes: in single quotes, each quote closed and escaped;
// bytes that are not UTF-8 in bash's $'...' with \xHH, so that the command
// names the very file.
QByteArray shellWord(const QByteArray &bytes)
{
    if (JournalFormat::escapeName(bytes) == bytes) {
        QByteArray quoted = bytes;
        quoted.replace('\'', "'\\''");
        return '\'' + quoted + '\'';
    }
    QByteArray word = "$'";
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\'' && c != '\\')
            word += c;
        else
            word += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return word + '\'';
}

// The move's state, by the journal and by where its file is now.
QByteArray state(const Move &move, const Place &moved)
{
    if (move.restored)
        return "restored " + time(move.restoredAt);
    switch (move.state) {
    case Move::State::Moved:
        if (moved.kind == Place::Restored)
            return "put back";
        if (moved.kind == Place::Missing)
            return "no longer in Tovix_Temp";
        return "in Tovix_Temp";
    case Move::State::NotMoved:
        return "the move failed (errno " + num(move.systemError) + ")";
    case Move::State::Unfinished:
        break;
    }
    return "the run ended during this move";
}

} // namespace

QByteArray pictureUrl(const QByteArray &folder, const QByteArray &name, bool inHolding)
{
    if (!JournalFormat::isSingleName(name))
        return {};
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    path += inHolding ? DiskName::inHolding(name) : name;
    return "file://" + path.toPercentEncoding("/");
}

QByteArray render(const QByteArray &folder, const JournalFormat::Content &journal,
                  bool leastAlikeFirst)
{
    QByteArray page =
        kStart +
        QByteArray("<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                   "<title>Tovix: moves in ") +
        html(folder) +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1em;color:#222;background:#fff}\n"
        "h2{font-size:1.1em;margin-top:2em}\n"
        "table{border-collapse:collapse}\n"
        "td,th{border:1px solid #ccc;padding:.4em;vertical-align:top;text-align:left}\n"
        "img{max-width:240px;max-height:240px;display:block;background:#eee}\n"
        ".name{font-family:monospace;word-break:break-all;max-width:240px}\n"
        ".none{width:240px;box-sizing:border-box;padding:1em 0;text-align:center;color:#666;"
        "border:1px dashed #bbb}\n"
        ".command{display:block;font-family:monospace;word-break:break-all;max-width:40em;"
        "background:#f4f4f4;padding:.3em;user-select:all}\n"
        "</style>\n</head>\n<body>\n<h1>Moves in " +
        html(folder) + "</h1>\n";
    if (journal.runs.isEmpty())
        page += "<p>No runs on record.</p>\n";
    const Whereabouts where(folder, &journal);
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        page += "<h2>Run " + num(run.id) + ", " + time(run.time) + "</h2>\n<p>" +
                CliText::settingsText(run.settings) + "; " + CliText::runCounts(run);
        if (run.damagedLines > 0)
            page += "; " + num(run.damagedLines) + " damaged lines skipped";
        page += "</p>\n<table>\n<tr><th>Moved</th><th>Judged a copy of</th><th>State</th></tr>\n";
        for (const qsizetype m : MoveOrder::shown(run, leastAlikeFirst)) {
            const Move &move = run.moves.at(m);
            const Place moved = where.moved(move);
            page += "<tr>" +
                    fileCell(folder, html(move.name), move.identity.size, moved, "the moved file") +
                    fileCell(folder,
                             (move.keptInHolding ? DiskName::inHolding(html(move.keptName))
                                                 : html(move.keptName)),
                             move.keptSize, where.kept(move), "the file it was judged a copy of") +
                    "<td>" + state(move, moved);
            // Only where restore has a file to take back: in Tovix_Temp, or
            // wherever an unfinished move left it.
            const bool held = move.state == Move::State::Moved && moved.kind == Place::Holding;
            if (!move.restored && (held || move.state == Move::State::Unfinished)) {
                // Names as review prints them, which restore takes back.
                const QByteArray command = "tovix restore " + shellWord(folder) + " --run " +
                                           num(run.id) + " " + shellWord(move.name);
                page += "<div>To put it back:</div><code class=\"command\">" + escaped(command) +
                        "</code>";
            }
            page += "</td></tr>\n";
        }
        page += "</table>\n";
        if (!run.failures.isEmpty()) {
            page += "<p>Failures:</p>\n<ul>\n";
            for (const JournalFormat::Failure &failure : run.failures)
                page += "<li><span class=\"name\">" + html(failure.name) + "</span>: Error №" +
                        num(failure.number) + "</li>\n";
            page += "</ul>\n";
        }
    }
    page += "</body>\n</html>\n";
    return page;
}

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file there is a page this program wrote.
bool isOwnPage(FileSystem &fs, int dirFd, const char *name)
{
    const int fd = fs.openAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const qsizetype length = qsizetype(std::strlen(kStart));
    QByteArray start(length, '\0');
    qsizetype got = 0;
    while (got < length) {
        const ssize_t n = fs.read(fd, start.data() + got, size_t(length - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    fs.close(fd);
    return got == length && start == kStart;
}

} // namespace

QByteArray save(const QByteArray &path, const QByteArray &folder, const QByteArray &page)
{
    FileSystem &fs = FileSystem::real();
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (!JournalFormat::isSingleName(name))
        return "not a file name";
    const int dirFd = fs.openAt(AT_FDCWD, directory.constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd < 0)
        return CliOutput::errnoText(errno);
    struct DirCloser
    {
        FileSystem &fs;
        int fd;
        ~DirCloser() { fs.close(fd); }
    } closer{fs, dirFd};

    // Not beside the pictures: a page there could take a picture's name, or
    // the journal's.
    struct stat here, other;
    if (fs.fstat(dirFd, &here) != 0)
        return CliOutput::errnoText(errno);
    for (const QByteArray &taken : {folder, folder + "/" + DiskName::kHoldingFolder})
        if (fs.statAt(AT_FDCWD, taken.constData(), &other, 0) == 0 && sameFile(here, other))
            return "a page is never written into the folder or its Tovix_Temp";

    struct stat st;
    const bool exists = fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return CliOutput::errnoText(errno);
    if (exists &&
        (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !isOwnPage(fs, dirFd, name.constData())))
        return "a file of that name is there, and it is no review page of tovix";

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 1; attempt <= 100 && fd < 0; ++attempt) {
        temporary = DiskName::pageWriting(name, attempt);
        fd = fs.openAt(dirFd, temporary.constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return CliOutput::errnoText(errno);
    int err = fs.writeAll(fd, page);
    if (!err && fs.fsync(fd) != 0)
        err = errno;
    if (fs.close(fd) != 0 && !err)
        err = errno;
    if (!err) {
        // Over the old page, or under a name that must still be free.
        const int renamed =
            exists ? fs.renameAt(dirFd, temporary.constData(), dirFd, name.constData())
                   : fs.renameNoReplace(dirFd, temporary.constData(), dirFd, name.constData());
        if (renamed != 0) {
            err = errno;
            if (!exists && (err == EINVAL || err == ENOSYS)) {
                err = fs.linkAt(dirFd, temporary.constData(), dirFd, name.constData()) == 0 ? 0
                                                                                            : errno;
                if (!err)
                    fs.unlinkAt(dirFd, temporary.constData(), 0);
            }
        }
    }
    if (err) {
        fs.unlinkAt(dirFd, temporary.constData(), 0); // ours, made just now
        return err == EEXIST ? "a file of that name is there, and it is no review page of tovix"
                             : CliOutput::errnoText(err);
    }
    return {};
}

} // namespace ReviewPage
