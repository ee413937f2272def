// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/plandocument.h"

#include "cli/clioutput.h"
#include "cli/jsonwriter.h"
#include "scan/files/diskname.h"
#include "scan/files/filesystem.h"
#include "scan/record/journalformat.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <numeric>

namespace tovix {

namespace PlanDocument {

namespace {

// Turns a plan into a JSON document and back, and loads and saves such documents on disk. write()
// walks the groups and their moves and describes each file in full wherever it is named; read()
// passes the values through one Reader, which folds these repeats into a single list of files.
// read() then lets Plan::build() make the groups again from the moves and compares them with the
// written ones. load() fetches bytes without parsing them, and save() uses it to look at a file it
// is about to replace.
QByteArray hashText(quint64 hash)
{
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}

void writeFile(JsonWriter &json, const char *key, const PlanFile &file)
{
    json.beginObject(key);
    json.field("name", CliOutput::name(file.name));
    json.field("listed", file.listed);
    json.field("device", qint64(file.identity.device));
    json.field("inode", qint64(file.identity.inode));
    json.field("length", file.identity.size);
    json.field("modifiedNs", file.identity.modifiedNs);
    // A hash of 0 means that there is none. It is written as null, not left out, because
    // Reader::file() takes null for "no hash" but refuses an absent key.
    if (file.bytesHash)
        json.field("bytes", hashText(file.bytesHash));
    else
        json.null("bytes");
    if (file.pixels.isValid()) {
        json.field("width", file.pixels.width());
        json.field("height", file.pixels.height());
    } else {
        json.null("width");
        json.null("height");
    }
    json.endObject();
}

// ---------------------------------------------------------------------------
// Reading: every value checked for its kind and range.

struct Reader
{
    // The first failure, in words for the user. The int-returning file() signals it with -1, the
    // other checks with false; read() then returns this text.
    QByteArray error;
    std::vector<PlanFile> files;
    // Name to index in files, so that a file named several times gets one entry.
    QHash<QByteArray, int> byName;

    // Keeps the first reason only, and returns false so that a check can end with "return
    // fail(...)".
    bool fail(const QByteArray &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Sets out before the range is checked, so out counts only when this returns true. A value of
    // 1.5 is caught because toInteger() gives back the default, 0 once and 1 the other time; an
    // absent key fails isDouble().
    bool integer(const QJsonValue &v, qint64 low, qint64 high, qint64 &out, const char *what)
    {
        // An integer stored exactly: both defaults give the same answer.
        if (!v.isDouble() || v.toInteger(0) != v.toInteger(1))
            return fail(QByteArray(what) + " is not a whole number");
        out = v.toInteger();
        if (out < low || out > high)
            return fail(QByteArray(what) + " is out of range");
        return true;
    }

    bool boolean(const QJsonValue &v, bool &out, const char *what)
    {
        if (!v.isBool())
            return fail(QByteArray(what) + " is not true or false");
        out = v.toBool();
        return true;
    }

    bool name(const QJsonValue &v, QByteArray &out)
    {
        if (!v.isString() || !JournalFormat::unescapeName(v.toString().toUtf8(), out))
            return fail("a name is not a name as tovix writes it");
        // Checked on the unescaped name, since that is the form stored in the plan. The holding
        // folder's own name is refused as well, although it is a single name.
        if (!JournalFormat::isSingleName(out) || out == DiskName::kHoldingFolder)
            return fail("a name is a path, not a file of the folder");
        return true;
    }

    bool pixels(const QJsonObject &o, QSize &out)
    {
        const QJsonValue w = o.value(QLatin1String("width"));
        const QJsonValue h = o.value(QLatin1String("height"));
        // Both null means the size is not known, and out stays an invalid QSize. With only one
        // null, integer() refuses it as no whole number. The upper limit of 1 << 20 also makes the
        // casts to int below lossless.
        if (w.isNull() && h.isNull())
            return true;
        qint64 width = 0, height = 0;
        if (!integer(w, 1, 1 << 20, width, "a width") ||
            !integer(h, 1, 1 << 20, height, "a height"))
            return false;
        out = QSize(int(width), int(height));
        return true;
    }

    // The index of the file the object describes; the same name must always
    // describe the same file.
    int file(const QJsonValue &v)
    {
        if (!v.isObject()) {
            fail("a file is not an object");
            return -1;
        }
        const QJsonObject o = v.toObject();
        PlanFile f;
        qint64 device = 0, inode = 0;
        const QJsonValue bytes = o.value(QLatin1String("bytes"));
        // The chain stops at the first bad value, whose message is then already in error. A
        // listing position may be -1, while device, inode and length start at 0.
        if (!name(o.value(QLatin1String("name")), f.name) ||
            !integer(o.value(QLatin1String("listed")), -1, JournalFormat::kMaxId, f.listed,
                     "a listing position") ||
            !integer(o.value(QLatin1String("device")), 0, LLONG_MAX, device, "a device") ||
            !integer(o.value(QLatin1String("inode")), 0, LLONG_MAX, inode, "an inode") ||
            !integer(o.value(QLatin1String("length")), 0, LLONG_MAX, f.identity.size, "a length") ||
            !integer(o.value(QLatin1String("modifiedNs")), LLONG_MIN, LLONG_MAX,
                     f.identity.modifiedNs, "a modification time") ||
            !pixels(o, f.pixels))
            return -1;
        f.identity.device = quint64(device);
        f.identity.inode = quint64(inode);
        if (!bytes.isNull()) {
            // Exactly 16 lower-case digits, the form hashText() writes. The characters are checked
            // one by one because toULongLong() would also take others, such as capitals.
            const QByteArray hex = bytes.toString().toLatin1();
            bool ok = bytes.isString() && hex.size() == 16;
            for (const char c : hex)
                ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
            f.bytesHash = ok ? hex.toULongLong(&ok, 16) : 0;
            // Sixteen zeros are refused too: 0 stands for "no hash" in PlanFile, and the document
            // has null for that.
            if (!ok || f.bytesHash == 0) {
                fail("a bytes hash is not 16 hex digits");
                return -1;
            }
        }
        // A staying file with two moves is described three times, once as "stays" and twice as
        // "kept". The later descriptions must match the first in every field, and they return its
        // index, so equal indexes mean the same file.
        if (const auto known = byName.constFind(f.name); known != byName.cend()) {
            const PlanFile &k = files[size_t(*known)];
            if (k.identity != f.identity || k.bytesHash != f.bytesHash || k.listed != f.listed ||
                k.pixels != f.pixels) {
                fail("one name stands for two files");
                return -1;
            }
            return *known;
        }
        files.push_back(f);
        byName.insert(f.name, int(files.size() - 1));
        return int(files.size() - 1);
    }

    bool settings(const QJsonValue &v, CompareSettings &s)
    {
        if (!v.isObject())
            return fail("the settings are not an object");
        const QJsonObject o = v.toObject();
        qint64 tolerance = 0, threshold = 0, step = 0;
        bool exact = false;
        // Read into 64-bit values, as integer() fills those, and narrowed to int only once the
        // ranges have held. s is left alone when one of them fails.
        if (!integer(o.value(QLatin1String("tolerance")), 0, 50, tolerance, "the tolerance") ||
            !integer(o.value(QLatin1String("threshold")), 50, 100, threshold, "the threshold") ||
            !integer(o.value(QLatin1String("step")), 1, 20, step, "the step") ||
            !boolean(o.value(QLatin1String("exact")), exact, "exact"))
            return false;
        s.tolerance = int(tolerance);
        s.threshold = int(threshold);
        s.step = int(step);
        s.itti = exact ? Itti::Ticked : Itti::Unticked;
        return true;
    }
};

} // namespace

QByteArray write(const Plan &plan, bool leastAlikeFirst)
{
    JsonWriter json;
    json.beginObject();
    json.field("schema", kSchema);
    json.field("folder", CliOutput::name(plan.folder));
    json.field("folderDevice", qint64(plan.folderDevice));
    json.field("folderInode", qint64(plan.folderInode));
    json.beginObject("settings");
    json.field("tolerance", plan.settings.tolerance);
    json.field("threshold", plan.settings.threshold);
    json.field("step", plan.settings.step);
    json.field("exact", plan.settings.exactMatch());
    json.endObject();
    json.field("files", plan.fileCount);
    json.field("stopped", plan.stopped);
    json.field("keep", plan.keepRule() == KeepRule::Pixels ? "pixels" : "bytes");
    json.field("moves", qint64(plan.moves().size()));
    json.field("chosen", plan.chosenCount());
    // Indexes into plan.groups(), in the order they are to be written. read() copes with either
    // order, as it matches groups by their moves and not by position.
    std::vector<int> groups;
    if (leastAlikeFirst) {
        groups = plan.groupsLeastAlikeFirst();
    } else {
        groups.resize(plan.groups().size());
        std::iota(groups.begin(), groups.end(), 0);
    }
    json.beginArray("groups");
    for (const int g : groups) {
        const PlanGroup &group = plan.groups()[size_t(g)];
        json.beginObject();
        // Counted from 1 by the place in the plan, so a group keeps its number when the list is
        // sorted by likeness.
        json.field("group", qint64(g) + 1);
        json.field("identical", group.identical);
        writeFile(json, "stays", plan.files()[size_t(group.stays)]);
        json.beginArray("moves");
        for (const int m : leastAlikeFirst ? plan.movesLeastAlikeFirst(g) : group.moves) {
            const PlanMove &move = plan.moves()[size_t(m)];
            json.beginObject();
            json.field("order", move.order);
            json.field("chosen", move.chosen);
            json.field("identical", move.identical);
            // Both counts or neither: read() takes two nulls as "not counted" but refuses a single
            // one.
            if (move.agreedPoints >= 0 && move.samplePoints > 0) {
                json.field("agreedPoints", move.agreedPoints);
                json.field("samplePoints", move.samplePoints);
            } else {
                json.null("agreedPoints");
                json.null("samplePoints");
            }
            writeFile(json, "moved", plan.files()[size_t(move.moved)]);
            writeFile(json, "kept", plan.files()[size_t(move.kept)]);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text();
}

QByteArray read(const QByteArray &bytes, Plan &plan)
{
    // Before parsing, so that an oversized document costs no parse. The shift by 20 turns bytes
    // into MB: 128 << 20 is shown as 128.
    if (bytes.size() > kMaxBytes)
        return "the plan is longer than " + QByteArray::number(kMaxBytes >> 20) + " MB";
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return "it is not a JSON object";
    const QJsonObject top = document.object();
    if (top.value(QLatin1String("schema")).toString() != QLatin1String(kSchema))
        return QByteArray("it is not a plan of this version (") + kSchema + ")";
    Reader r;
    // Filled apart from the caller's plan, which changes only when every check has passed.
    Plan read;
    qint64 device = 0, inode = 0, fileCount = 0;
    const QJsonValue folder = top.value(QLatin1String("folder"));
    // Judged after unescaping, because an escaped name may hold bytes that the JSON text does not
    // show. A NUL would end the path early once it is passed to a system call as a C string.
    if (!folder.isString() ||
        !JournalFormat::unescapeName(folder.toString().toUtf8(), read.folder) ||
        !read.folder.startsWith('/') || read.folder.contains('\0'))
        return "its folder is not an absolute path";
    if (!r.integer(top.value(QLatin1String("folderDevice")), 0, LLONG_MAX, device,
                   "the folder's device") ||
        !r.integer(top.value(QLatin1String("folderInode")), 0, LLONG_MAX, inode,
                   "the folder's inode") ||
        !r.settings(top.value(QLatin1String("settings")), read.settings) ||
        !r.integer(top.value(QLatin1String("files")), 0, LLONG_MAX, fileCount, "files") ||
        !r.boolean(top.value(QLatin1String("stopped")), read.stopped, "stopped"))
        return r.error;
    read.folderDevice = quint64(device);
    read.folderInode = quint64(inode);
    read.fileCount = fileCount;
    const QJsonValue keep = top.value(QLatin1String("keep"));
    if (keep != QLatin1String("bytes") && keep != QLatin1String("pixels"))
        return "keep is neither \"bytes\" nor \"pixels\"";

    const QJsonValue groups = top.value(QLatin1String("groups"));
    if (!groups.isArray())
        return "its groups are not a list";
    // Moves of all groups in one list, in document order; writtenGroup runs parallel to it, and
    // staysOfGroup has one entry for each written group.
    std::vector<PlanMove> moves;
    // The file each group says stays, and the group each move was written in.
    std::vector<int> staysOfGroup;
    std::vector<int> writtenGroup;
    QSet<qint64> orders;
    for (const QJsonValue &g : groups.toArray()) {
        if (!g.isObject())
            return "a group is not an object";
        const QJsonObject group = g.toObject();
        const int stays = r.file(group.value(QLatin1String("stays")));
        const QJsonValue list = group.value(QLatin1String("moves"));
        if (stays < 0)
            return r.error;
        // An empty list is refused as well. Each written group thus has at least one move, which
        // the comparison with the made groups depends on.
        if (!list.isArray() || list.toArray().isEmpty())
            return "a group's moves are not a list of moves";
        for (const QJsonValue &m : list.toArray()) {
            // Counts over all groups together and is checked before a move is parsed, so the list
            // never grows past kMaxMoves.
            if (qsizetype(moves.size()) >= kMaxMoves)
                return "it holds more than " + QByteArray::number(kMaxMoves) + " moves";
            if (!m.isObject())
                return "a move is not an object";
            const QJsonObject o = m.toObject();
            PlanMove move;
            const QJsonValue agreed = o.value(QLatin1String("agreedPoints"));
            const QJsonValue samples = o.value(QLatin1String("samplePoints"));
            if (!r.integer(o.value(QLatin1String("order")), 1, JournalFormat::kMaxId, move.order,
                           "a move's order") ||
                !r.boolean(o.value(QLatin1String("chosen")), move.chosen, "chosen"))
                return r.error;
            if (!agreed.isNull() || !samples.isNull()) {
                // samplePoints comes first because it is the upper limit for agreedPoints: 144 of
                // 144 passes, 145 of 144 is out of range.
                if (!r.integer(samples, 1, qint64(1) << 24, move.samplePoints, "samplePoints") ||
                    !r.integer(agreed, 0, move.samplePoints, move.agreedPoints, "agreedPoints"))
                    return r.error;
            }
            move.moved = r.file(o.value(QLatin1String("moved")));
            // Skips "kept" when "moved" has failed, so one test of move.kept covers both files.
            move.kept = move.moved < 0 ? -1 : r.file(o.value(QLatin1String("kept")));
            if (move.kept < 0)
                return r.error;
            // Across the whole document, not only within a group.
            if (orders.contains(move.order))
                return "two moves have one order";
            orders.insert(move.order);
            moves.push_back(move);
            // The current group's stays is appended only after its moves, so the size at this
            // point is the index of that group.
            writtenGroup.push_back(int(staysOfGroup.size()));
        }
        staysOfGroup.push_back(stays);
    }
    // Worked out from hash and length, whatever the document's own "identical" says. A hash of 0
    // never matches, as two files without a hash are not known to be equal.
    for (PlanMove &move : moves) {
        const PlanFile &a = r.files[size_t(move.moved)];
        const PlanFile &b = r.files[size_t(move.kept)];
        move.identical =
            a.bytesHash && a.bytesHash == b.bytesHash && a.identity.size == b.identity.size;
    }
    if (!read.build(r.files, moves,
                    keep == QLatin1String("pixels") ? KeepRule::Pixels : KeepRule::Bytes))
        return "its moves do not make groups: a file moves twice, or pairs go round";
    // The groups as written must be the groups the moves make.
    std::vector<int> groupOfWritten(staysOfGroup.size(), -1);
    // Ties each written group to the made group of its first move; its other moves must land in
    // the same one, and the staying file must agree. Index m serves both lists, so this needs
    // build() to keep the moves in the order given.
    for (size_t m = 0; m < read.moves().size(); ++m) {
        const int written = writtenGroup[m];
        const int made = read.moves()[m].group;
        if (groupOfWritten[size_t(written)] < 0)
            groupOfWritten[size_t(written)] = made;
        if (groupOfWritten[size_t(written)] != made ||
            read.groups()[size_t(made)].stays != staysOfGroup[size_t(written)])
            return "its groups are not the ones its moves make";
    }
    // Catches one group written as two with the same staying file: both pass the loop, but the
    // moves make 1 group where the document has 2.
    if (read.groups().size() != staysOfGroup.size())
        return "its groups are not the ones its moves make";
    plan = std::move(read);
    return {};
}

QByteArray load(const QByteArray &path, QByteArray &bytes, int *systemError)
{
    FileSystem &fs = FileSystem::real();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which fstat()
    // then finds to be no plain file. O_NOFOLLOW makes the open fail when the last part of the
    // path is a link.
    const int fd = fs.openAt(AT_FDCWD, path.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (systemError)
            *systemError = errno;
        return CliOutput::errnoText(errno);
    }
    struct stat st;
    QByteArray why;
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // is read below.
    if (fs.fstat(fd, &st) != 0)
        why = CliOutput::errnoText(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a plain file";
    else if (st.st_size > kMaxBytes)
        why = "the plan is longer than " + QByteArray::number(kMaxBytes >> 20) + " MB";
    // Ends at the end of the file, on an error or past the limit. Data is appended to bytes, so
    // the caller passes it empty, and after a failure it may hold a part of the file.
    while (why.isEmpty()) {
        char buffer[64 * 1024];
        const ssize_t got = fs.read(fd, buffer, sizeof buffer);
        // A signal came before any data was read; the read is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (systemError)
                *systemError = errno;
            why = CliOutput::errnoText(errno);
        }
        if (got <= 0)
            break;
        // Growing while it is read: bounded all the same.
        if (bytes.size() + got > kMaxBytes)
            why = "the plan is longer than " + QByteArray::number(kMaxBytes >> 20) + " MB";
        else
            bytes.append(buffer, qsizetype(got));
    }
    fs.close(fd);
    return why;
}

QByteArray save(const QByteArray &path, int folderFd, const QByteArray &document)
{
    FileSystem &fs = FileSystem::real();
    const qsizetype slash = path.lastIndexOf('/');
    // "plan.json" gives ".", "/plan.json" gives "/" and "out/plan.json" gives "out".
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : path.left(slash);
    struct stat here, holding;
    if (fs.statAt(AT_FDCWD, directory.constData(), &here, 0) != 0)
        return CliOutput::errnoText(errno);
    // Compared by device and inode, so the holding folder is recognised through a link or another
    // spelling of its path. When it cannot be looked up, there is nothing to compare and the save
    // goes on.
    if (fs.statAt(folderFd, DiskName::kHoldingFolder, &holding, 0) == 0 &&
        here.st_dev == holding.st_dev && here.st_ino == holding.st_ino)
        return "a plan is never written into Tovix_Temp";
    // Only over a plan written before: never over another file.
    struct stat st;
    if (fs.statAt(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        QByteArray old;
        // The exact first bytes that write() produces. A change to JsonWriter's indent, to the
        // first key or to kSchema makes save() refuse to replace plans written before it.
        const QByteArray start = QByteArray("{\n  \"schema\": \"") + kSchema + "\"";
        // The look-up did not follow links, so a link fails the plain file test. A file with a
        // second hard link is refused too.
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !load(path, old).isEmpty() ||
            !old.startsWith(start))
            return "a file of that name is there, and it is no plan of tovix";
    } else if (errno != ENOENT) {
        return CliOutput::errnoText(errno);
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a write that fails
    // midway leaves the earlier plan as it was.
    QSaveFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() ||
        !file.commit())
        return file.errorString().toUtf8();
    return {};
}

} // namespace PlanDocument

} // namespace tovix
