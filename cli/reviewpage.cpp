// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/reviewpage.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"
#include "cli/filenow.h"
#include "cli/moveorder.h"
#include "cli/putbackcommand.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/record/journalformat.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tovix {

namespace ReviewPage {

namespace {

using JournalFormat::Move;

// UTF-8 text made safe inside HTML, in an element or an attribute.
QByteArray escaped(const QByteArray &utf8)
{
    // Both quote-sensitive uses rely on toHtmlEscaped turning ", <, > and & into entities. It
    // leaves a single quote as it is, so an attribute built from this text must stand in double
    // quotes, as those in picture() do.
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

// A negative size means that none is known. Otherwise the number is grouped by commas, so 1234567
// gives "1,234,567 bytes".
QByteArray sizeText(qint64 size)
{
    if (size < 0)
        return "size unknown";
    // Grouped in threes, so that sizes of a pair compare at a glance.
    QByteArray digits = num(size);
    // Going from the right keeps the places still to come valid, as an insertion only shifts
    // digits behind it. For seven digits i is 4, then 1; for three it starts at 0, so no comma is
    // put in front.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return digits + " bytes";
}

// The label goes into the attribute unescaped, so callers must pass fixed text without markup. The
// URL is escaped here.
QByteArray picture(const QByteArray &url, const QByteArray &label)
{
    if (url.isEmpty())
        return "<div class=\"none\">no picture</div>";
    const QByteArray href = escaped(url);
    return "<a href=\"" + href + "\"><img src=\"" + href + "\" alt=\"" + label +
           "\" loading=\"lazy\"></a>";
}

// Where a file is now, in words, and its picture when it is anywhere.
QByteArray placeText(const FileNow &file)
{
    // Nowhere shares the return after the switch, so a value outside the enumeration would still
    // get a text.
    switch (file.place.where) {
    case ReviewModel::Place::Folder:
        return (file.back ? "put back as " : "in the folder as ") + html(file.place.name);
    case ReviewModel::Place::Holding:
        return "in Tovix_Temp as " + html(file.place.name);
    case ReviewModel::Place::Nowhere:
        break;
    }
    return "no longer in the folder or Tovix_Temp";
}

// shownName must already be HTML, as render() passes it; folder is still raw bytes. The name shown
// is the one on record, while picture and place follow where the file is now, so the two names may
// differ.
QByteArray fileCell(const QByteArray &folder, const QByteArray &shownName, const FileNow &file,
                    const char *label)
{
    const QByteArray url =
        file.place.found()
            ? pictureUrl(folder, file.place.name, file.place.where == ReviewModel::Place::Holding)
            : QByteArray();
    QByteArray cell = "<td>" + picture(url, label) + "<div class=\"name\">" + shownName + "</div>";
    cell += "<div>" + placeText(file) + "</div><div>" + sizeText(file.length);
    const QByteArray pixels = CliText::pixelsText(file.pixels);
    if (!pixels.isEmpty())
        cell += ", " + pixels + " pixels";
    return cell + "</div></td>";
}

// The move's state, as the model finds it.
QByteArray state(const ReviewModel::Row &row)
{
    const Move &move = row.move;
    switch (row.state) {
    case MoveState::Held:
        return "in Tovix_Temp";
    case MoveState::PutBack:
        return move.restored ? "restored " + time(move.restoredAt) : QByteArray("put back");
    case MoveState::Changed:
        return "changed since: not the file this run moved";
    case MoveState::Missing:
        return "no longer in Tovix_Temp";
    case MoveState::NotMoved:
        // Only a move recorded as failed has an errno to show. Other rows in this state share the
        // wording of an unfinished move below.
        if (move.state == Move::State::NotMoved)
            return "the move failed (errno " + num(move.systemError) + ")";
        break;
    case MoveState::Unfinished:
        break;
    }
    return "the run ended during this move";
}

} // namespace

QByteArray pictureUrl(const QByteArray &folder, const QByteArray &name, bool inHolding)
{
    // The check comes before any joining: a name such as "../a.jpg" would otherwise lead out of
    // the folder. The empty result makes picture() draw its placeholder.
    if (!JournalFormat::isSingleName(name))
        return {};
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    path += inHolding ? DiskName::inHolding(name) : name;
    return "file://" + path.toPercentEncoding("/");
}

// Builds the whole page in memory and writes nothing; save() does that. kStart must stay the very
// first bytes, since isOwnPage() compares them before a later save may replace the page.
QByteArray render(const ReviewModel &model, bool leastAlikeFirst)
{
    const QByteArray &folder = model.folder();
    const JournalFormat::Content &journal = model.journal();
    QByteArray page =
        kStart +
        QByteArray("<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                   "<title>Tovix: moves in ") +
        html(folder) +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1em;color:#222;background:#fff}\n"
        "h2{font-size:1.1em;margin-top:2em}\n"
        "table{border-collapse:collapse}\n"
        // Runs of spaces in names and commands shown as they are, so that a
        // command copied from the page is the one printed.
        "h1,td,.name{white-space:pre-wrap}\n"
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
    // Walked from the last index down, which puts the newest run on top.
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        page += "<h2>Run " + num(run.id) + ", " + time(run.time) + "</h2>\n<p>" +
                CliText::settingsText(run.settings) + "; " + CliText::runCounts(run);
        if (run.damagedLines > 0)
            page += "; " + num(run.damagedLines) + " damaged lines skipped";
        page += "</p>\n<table>\n<tr><th>Moved</th><th>Judged a copy of</th><th>State</th></tr>\n";
        // Asked for once per run, outside the loop over its moves. MoveOrder::shown gives indexes
        // into these rows, so the choice of order changes only the display and never which row
        // belongs to which move.
        const QList<ReviewModel::Row> rows = model.rowsAt(r);
        for (const qsizetype m : MoveOrder::shown(run, leastAlikeFirst)) {
            const ReviewModel::Row &row = rows.at(m);
            const Move &move = row.move;
            page +=
                "<tr>" +
                fileCell(folder, html(move.name), FileNow::moved(model, row), "the moved file") +
                fileCell(folder,
                         (move.keptInHolding ? DiskName::inHolding(html(move.keptName))
                                             : html(move.keptName)),
                         FileNow::kept(model, row), "the file it was judged a copy of") +
                "<td>" + state(row);
            // An empty command means that there is none to offer for this move, and the cell then
            // holds the state alone. Escaping alters the markup only: a browser shows and copies
            // the command's own characters.
            const QByteArray command = PutBackCommand::forMove(folder, row);
            if (!command.isEmpty())
                page += "<div>To put it back:</div><code class=\"command\">" + escaped(command) +
                        "</code>";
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

// An inode number is unique only within one device, so both must agree. Comparing these instead of
// paths recognises a folder reached by another spelling or through a link.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file there is a page this program wrote.
bool isOwnPage(FileSystem &fs, int dirFd, const char *name)
{
    // O_NONBLOCK keeps the open from waiting for a writer should the name be a FIFO, and
    // O_NOFOLLOW makes it fail on a symbolic link.
    const int fd = fs.openAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const qsizetype length = qsizetype(std::strlen(kStart));
    QByteArray start(length, '\0');
    qsizetype got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until all 43 bytes of
    // kStart are there. An interrupted read is repeated; an error or the end of the file stops the
    // loop, and the file then counts as foreign.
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
    // "page.html" gives ".", "/page.html" gives "/" and "out/page.html" gives "out". A path ending
    // in "/" leaves an empty name, which the check below refuses.
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (!JournalFormat::isSingleName(name))
        return "not a file name";
    // The steps on the page and its temporary file go through this descriptor, so they stay in one
    // directory even if its path is renamed meanwhile.
    const int dirFd = fs.openAt(AT_FDCWD, directory.constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd < 0)
        return CliOutput::errnoText(errno);
    // Closes the directory on each of the returns below.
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
    // Flags of 0 follow links, so a linked folder is compared by its target. A Tovix_Temp that
    // does not exist fails the stat and is passed over.
    for (const QByteArray &taken : {folder, folder + "/" + DiskName::kHoldingFolder})
        if (fs.statAt(AT_FDCWD, taken.constData(), &other, 0) == 0 && sameFile(here, other))
            return "a page is never written into the folder or its Tovix_Temp";

    struct stat st;
    // The link itself is examined, not its target, so that a symbolic link fails the test for a
    // regular file below. ENOENT is the one error that means the name is free.
    const bool exists = fs.statAt(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return CliOutput::errnoText(errno);
    // The order matters: the content is read only once the name is known to be a regular file with
    // a single link.
    if (exists &&
        (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !isOwnPage(fs, dirFd, name.constData())))
        return "a file of that name is there, and it is no review page of tovix";

    QByteArray temporary;
    int fd = -1;
    // O_EXCL creates the file or fails, so a leftover temporary is never reused. EEXIST moves on
    // to the next of at most 100 names; another error ends the search, as a new name would not
    // help.
    for (int attempt = 1; attempt <= 100 && fd < 0; ++attempt) {
        temporary = DiskName::pageWriting(name, attempt);
        fd = fs.openAt(dirFd, temporary.constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return CliOutput::errnoText(errno);
    // The first error is the one kept, while the descriptor is closed in either case. The flush
    // comes before the rename so that the final name does not stand for content that has not
    // reached the disk.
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
            // These errors mean that a rename without replacing is not supported here. A hard link
            // gives the same guarantee, failing with EEXIST if the name was taken meanwhile. The
            // temporary name must go afterwards: with two links the page would fail the st_nlink
            // test of the next save.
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

} // namespace tovix
