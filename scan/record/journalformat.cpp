// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/record/journalformat.h"

#include "scan/files/contentdigest.h"

#include <QDateTime>

namespace tovix {

namespace JournalFormat {

namespace {

// Turns the records of a run into tab-separated lines of text and back. The line functions put the
// kind first and the run id second, and escape names so that a tab or newline inside one cannot
// split a record. Content::addLine takes the lines in file order: a run line opens a run, and
// later lines find it by its id, and a move by its number, through indexes of list positions. A
// line that cannot be used is counted and passed over, so the rest still reads. Writer and reader
// rely on the same field order and must change together.
constexpr char kTab = '\t';

// The length of the valid UTF-8 sequence of two or more bytes starting at i,
// or 0 when none starts there.
int utf8SequenceAt(const QByteArray &s, qsizetype i)
{
    // A position past the end reads as 0, which no continuation test accepts, so a sequence cut
    // off by the end of the name gives 0.
    const auto at = [&](qsizetype k) { return k < s.size() ? uchar(s.at(k)) : 0u; };
    const uint lead = at(i);
    auto continuing = [&](qsizetype k, uint low = 0x80, uint high = 0xBF) {
        const uint b = at(k);
        return b >= low && b <= high;
    };
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
    // none of them is a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuing(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uint low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const uint high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        return continuing(i + 1, low, high) && continuing(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be an overlong form; after 0xF4 one above 0x8F
        // would go past U+10FFFF, the last code point.
        const uint low = lead == 0xF0 ? 0x90 : 0x80;
        const uint high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuing(i + 1, low, high) && continuing(i + 2) && continuing(i + 3) ? 4 : 0;
    }
    return 0;
}

// Takes uppercase digits too, though escapeName writes lowercase ones; -1 for any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray join(std::initializer_list<QByteArray> fields)
{
    QByteArray line;
    for (const QByteArray &field : fields) {
        // The tab depends on the line so far being non-empty, so the first field must not be
        // empty. Later ones may be: they still get their tab and keep their place.
        if (!line.isEmpty())
            line += kTab;
        line += field;
    }
    return line;
}

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

// The intent's tagged fields, after those told apart by their form.
constexpr char kBytesTag[] = "bytes=";
// The equals sign is part of the tag, so "kept=" does not match a field that starts with
// "keptbytes=", whichever is tested first.
constexpr char kKeptTag[] = "kept=";
constexpr char kKeptBytesTag[] = "keptbytes=";
// The pair's signals: a bad value is that signal not known, not damage, since
// only the first ticks read them.
constexpr char kStrictTag[] = "strict=";
constexpr char kColourTag[] = "colour=";
// The moved line's.
constexpr char kChangedTag[] = "changed=";

// A bytes' hash: 16 lowercase hex digits.
QByteArray hashField(quint64 hash)
{
    // Padded because toHash takes exactly 16 digits: 0xab is written as 00000000000000ab.
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}

bool toHash(const QByteArray &field, quint64 &hash)
{
    if (field.size() != 16)
        return false;
    // Checked digit by digit because toULongLong alone would also take uppercase digits, which
    // hashField does not write.
    for (const char c : field)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    bool ok = false;
    hash = field.toULongLong(&ok, 16);
    return ok;
}

QList<QByteArray> identityFields(const FileIdentity &id)
{
    // The order toIdentity reads them in. The change time is not among them; movedLine adds it as
    // a tagged field.
    return {QByteArray::number(id.device), QByteArray::number(id.inode), num(id.size),
            num(id.modifiedNs)};
}

bool toInt(const QByteArray &field, qint64 &value)
{
    bool ok = false;
    value = field.toLongLong(&ok);
    return ok;
}

// A whole number above 0 of at most that many digits, digits only.
bool toPositive(const QByteArray &field, qsizetype maxDigits, qint64 &value)
{
    // Refusing a leading zero refuses "0" as well, and leaves each number one spelling. With 19
    // digits a value can still be too large for a qint64; toInt then fails.
    if (field.isEmpty() || field.size() > maxDigits || field.at(0) == '0')
        return false;
    for (const char c : field)
        if (c < '0' || c > '9')
            return false;
    return toInt(field, value);
}

// A whole number from 0 to max, digits only and no leading zero; -1 for any other.
qint64 countOrUnknown(const QByteArray &field, qint64 max)
{
    qint64 value = 0;
    if (field == "0")
        return 0;
    // 18 digits always fit a qint64, so only max decides here: with a max of 64, "64" gives 64,
    // while "65" and "064" give -1.
    return toPositive(field, 18, value) && value <= max ? value : -1;
}

// A run id or move number: 1 to kMaxId.
bool toId(const QByteArray &field, qint64 &value)
{
    return toPositive(field, 15, value) && value <= kMaxId;
}

bool toIdentity(const QList<QByteArray> &f, qsizetype at, FileIdentity &id)
{
    // The caller makes sure that four fields follow from at. On a failure id may be partly filled,
    // so callers read into an identity they can throw away.
    bool okDevice = false;
    bool okInode = false;
    id.device = f.at(at).toULongLong(&okDevice);
    id.inode = f.at(at + 1).toULongLong(&okInode);
    return okDevice && okInode && toInt(f.at(at + 2), id.size) &&
           toInt(f.at(at + 3), id.modifiedNs);
}

// "device,inode,length,time"; a valid identity, of a length of 0 or more.
bool toKeptIdentity(const QByteArray &field, FileIdentity &id)
{
    const QList<QByteArray> parts = field.split(',');
    // Read into a local first, so that id stays as it was when the field is refused.
    FileIdentity read;
    if (parts.size() != 4 || !toIdentity(parts, 0, read) || !read.isValid())
        return false;
    id = read;
    return true;
}

// "agreed/samples", with 0 <= agreed <= samples.
bool toAgreement(const QByteArray &field, qint64 &agreed, qint64 &samples)
{
    const qsizetype slash = field.indexOf('/');
    qint64 a = 0;
    qint64 s = 0;
    // At least one sample is needed: "57/64" is taken, "0/0" and "65/64" are not. Both results are
    // left alone on a refusal.
    if (slash < 0 || !toInt(field.left(slash), a) || !toInt(field.mid(slash + 1), s) || a < 0 ||
        s <= 0 || a > s)
        return false;
    agreed = a;
    samples = s;
    return true;
}

} // namespace

// The result holds no raw tab, newline or other ASCII control byte, and unescapeName gives back
// the exact bytes, valid UTF-8 or not. The backslash has to be doubled, or a name that contains a
// backslash and a t would come back with a tab.
QByteArray escapeName(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const uchar c = uchar(name.at(i));
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (const int length = utf8SequenceAt(name, i);
                   length && !(c == 0xC2 && uchar(name.at(i + 1)) < 0xA0)) {
            // U+0080..U+009F, the C1 controls, are escaped byte by byte: some
            // terminals take U+009B for the start of an escape sequence.
            out += name.mid(i, length);
            // The whole sequence is already copied, so the step of one byte at the end of the loop
            // is skipped.
            i += length;
            continue;
        } else {
            // One byte becomes four characters: 0x9B gives \x9b, from 0x9B >> 4 = 9 and 0x9B & 15
            // = 11, the digit b.
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        ++i;
    }
    return out;
}

// Undoes escapeName. False for a lone backslash at the end, an unknown escape or a bad hex digit;
// name then holds only the part read so far and must not be used.
bool unescapeName(const QByteArray &text, QByteArray &name)
{
    name.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\') {
            name += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text.at(i)) {
        case '\\':
            name += '\\';
            break;
        case 't':
            name += '\t';
            break;
        case 'n':
            name += '\n';
            break;
        case 'r':
            name += '\r';
            break;
        case 'x': {
            // A digit missing at the end of the text counts as a bad one, so "\x9" is refused
            // rather than read past the end.
            const int high = i + 1 < text.size() ? hexValue(text.at(i + 1)) : -1;
            const int low = i + 2 < text.size() ? hexValue(text.at(i + 2)) : -1;
            if (high < 0 || low < 0)
                return false;
            // For \x9b this is 9 * 16 + 11 = 155, the byte 0x9B. The two digits are then stepped
            // over, and the loop steps over the x.
            name += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

FileIdentity recordedIdentity(const struct stat &st)
{
    FileIdentity identity = FileIdentity::of(st);
    // The identity fields of a line do not carry the change time, so one kept here would have
    // nothing to match in an identity read back.
    identity.changedNs = 0;
    return identity;
}

QByteArray utcNow()
{
    // For a UTC time Qt's ISO form ends in Z and has no fractions of a second, which is the form
    // isJournalTime checks.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
}

QByteArray runLine(qint64 run, const QByteArray &utcTime, qint64 pid, const QByteArray &folder,
                   const CompareSettings &settings, qint64 files)
{
    // Ten fields, read back by position in parseRunLine. A new one can only go at the end, where a
    // reader that asks for at least ten passes over it.
    return join({"run", num(run), utcTime, num(pid), escapeName(folder), num(settings.tolerance),
                 num(settings.threshold), num(settings.step), num(settings.itti), num(files)});
}

QByteArray intentLine(qint64 run, qint64 seq, const QByteArray &name, const FileIdentity &identity,
                      bool keptInHolding, const QByteArray &keptName, qint64 keptSize,
                      const QByteArray &digest, qint64 agreed, qint64 samples)
{
    // Goes through the other overload, so the line is put together in one place. What is not
    // passed here keeps the defaults of Move.
    Move intent;
    intent.seq = seq;
    intent.name = name;
    intent.identity = identity;
    intent.keptInHolding = keptInHolding;
    intent.keptName = keptName;
    intent.keptSize = keptSize;
    intent.digest = digest;
    intent.agreedPoints = agreed;
    intent.samplePoints = samples;
    return intentLine(run, intent);
}

QByteArray intentLine(qint64 run, const Move &intent)
{
    const QList<QByteArray> id = identityFields(intent.identity);
    // These eleven fields are always there and are read by position. Those added below are left
    // out when not known, and the reader tells them apart by their form or tag.
    QByteArray line = join({"intent", num(run), num(intent.seq), escapeName(intent.name), id[0],
                            id[1], id[2], id[3], intent.keptInHolding ? "held" : "folder",
                            escapeName(intent.keptName), num(intent.keptSize)});
    if (!intent.digest.isEmpty())
        line += kTab + intent.digest;
    // The same limits as in toAgreement: a pair it refuses would make the whole line count as
    // damaged when read.
    if (intent.agreedPoints >= 0 && intent.samplePoints > 0)
        line += kTab + num(intent.agreedPoints) + '/' + num(intent.samplePoints);
    const auto tagged = [&line](const char *tag, const QByteArray &value) {
        line += kTab;
        line += tag;
        line += value;
    };
    // A hash of 0 stands for none and is not written.
    if (intent.bytesHash)
        tagged(kBytesTag, hashField(intent.bytesHash));
    if (intent.keptIdentity.isValid())
        tagged(kKeptTag, identityFields(intent.keptIdentity).join(','));
    if (intent.keptBytesHash)
        tagged(kKeptBytesTag, hashField(intent.keptBytesHash));
    const PairSignals &pair = intent.pairSignals;
    // Of the samples of the agreement, so only beside it.
    if (intent.agreedPoints >= 0 && intent.samplePoints > 0 && pair.strictAgreedPoints >= 0 &&
        pair.strictAgreedPoints <= intent.samplePoints)
        tagged(kStrictTag, num(pair.strictAgreedPoints));
    // The reader takes no value outside this range either, so one is left out rather than written.
    if (pair.colourDifference >= 0 && pair.colourDifference <= kMaxColourDifference)
        tagged(kColourTag, num(pair.colourDifference));
    return line;
}

QByteArray movedLine(qint64 run, qint64 seq, const QByteArray &heldName,
                     const FileIdentity &heldIdentity)
{
    const QList<QByteArray> id = identityFields(heldIdentity);
    QByteArray line =
        join({"moved", num(run), num(seq), escapeName(heldName), id[0], id[1], id[2], id[3]});
    // Only above 0, because the reader takes no other value here: "changed=0" would make it refuse
    // the whole line, and the move would stay without its outcome.
    if (heldIdentity.changedNs > 0)
        line += kTab + (kChangedTag + num(heldIdentity.changedNs));
    return line;
}

QByteArray notMovedLine(qint64 run, qint64 seq, int systemError)
{
    return join({"notmoved", num(run), num(seq), num(systemError)});
}

QByteArray failureLine(qint64 run, const QByteArray &name, int number)
{
    return join({"failure", num(run), escapeName(name), num(number)});
}

QByteArray endLine(qint64 run, qint64 files, qint64 moved, qint64 errors, bool stopped)
{
    // The reader looks only for "stopped"; any other last word means that the run was not stopped.
    return join(
        {"end", num(run), num(files), num(moved), num(errors), stopped ? "stopped" : "done"});
}

QByteArray restoredLine(qint64 run, qint64 seq, const QByteArray &utcTime)
{
    return join({"restored", num(run), num(seq), utcTime});
}

bool isJournalTime(const QByteArray &t)
{
    // Each d stands for any digit and the rest for itself. Only the form is checked, not the
    // ranges, so a month of 99 passes.
    static const char form[] = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != qsizetype(sizeof form - 1))
        return false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const bool digit = t.at(i) >= '0' && t.at(i) <= '9';
        if (form[i] == 'd' ? !digit : t.at(i) != form[i])
            return false;
    }
    return true;
}

bool isSingleName(const QByteArray &name)
{
    // A name read from the journal has to stay one entry of a folder, so separators and the two
    // dot names are refused. A null byte is too, since a system call would take the name to end
    // there.
    return !name.isEmpty() && name.size() <= 255 && name != "." && name != ".." &&
           !name.contains('/') && !name.contains('\0');
}

bool parseRunLine(const QByteArray &line, Run &run)
{
    // A quick way out before the split, as JournalFile tries line after line from the end of the
    // file while it looks for the last run.
    if (!line.startsWith("run\t"))
        return false;
    const QList<QByteArray> f = line.split(kTab);
    // More than ten fields are accepted and the extra ones ignored. When false is returned run may
    // be partly filled, so callers pass a fresh one.
    if (f.size() < 10 || !toId(f.at(1), run.id))
        return false;
    run.time = f.at(2);
    qint64 values[5];
    // The folder is kept to be shown, never used as a path.
    bool ok = toInt(f.at(3), run.pid) && unescapeName(f.at(4), run.folder);
    for (int k = 0; k < 5 && ok; ++k)
        ok = toInt(f.at(5 + k), values[k]);
    if (!ok)
        return false;
    // The line holds the threshold before the step, but the settings are filled with the step
    // first, so values[2] comes before values[1].
    run.settings = {int(values[0]), int(values[2]), int(values[1]), int(values[3])};
    run.files = values[4];
    return true;
}

Run *Content::findRun(qint64 id)
{
    // The index holds positions, not pointers, since the list may move its elements as it grows.
    // For the same reason the pointer returned must not be kept across an append to runs.
    const qsizetype i = m_runIndex.value(id, -1);
    return i < 0 ? nullptr : &runs[i];
}

const Run *Content::findRun(qint64 id) const
{
    const qsizetype i = m_runIndex.value(id, -1);
    return i < 0 ? nullptr : &runs[i];
}

const Move *Content::findMove(qint64 run, qint64 seq) const
{
    const qsizetype r = m_runIndex.value(run, -1);
    if (r < 0)
        return nullptr;
    // Keyed by the position of the run, not its id: should two run lines carry the same id, the
    // moves of the second do not mix with those of the first.
    const qsizetype m = m_moveIndex.value({r, seq}, -1);
    return m < 0 ? nullptr : &runs[r].moves[m];
}

Move *Content::findMove(qint64 run, qint64 seq)
{
    return const_cast<Move *>(std::as_const(*this).findMove(run, seq));
}

void Content::damaged(Run *run)
{
    // The total counts every such line, also one whose run is unknown; the run's own count only
    // those that name a run on record.
    ++skippedLines;
    if (run)
        ++run->damagedLines;
}

// A branch below returns once it has used or dropped its line. Whatever falls through, be it an
// unknown kind, too few fields or a bad value, ends at the last statement as damage.
void Content::addLine(const QByteArray &line)
{
    if (line == kFirstLine)
        return;
    // A split gives at least one field even for an empty line, so first() has something to return;
    // the size check then counts that line as damaged.
    const QList<QByteArray> f = line.split(kTab);
    const QByteArray &kind = f.first();
    qint64 id = 0;
    if (f.size() < 2 || !toId(f.at(1), id)) {
        damaged(nullptr);
        return;
    }
    if (kind == "run") {
        Run run;
        if (parseRunLine(line, run)) {
            // Past the limit a good line is counted as dropped, not as damaged, and memory stays
            // bounded on a huge journal.
            if (runs.size() >= kMaxRuns) {
                ++droppedLines;
                return;
            }
            // Before the append the size of the list is the position the new run will get; the
            // other way round the index would be one too high.
            m_runIndex.insert(id, runs.size());
            runs.append(run);
            // The highest id, not that of the latest line, in case the run lines are out of order.
            m_lastRunId = qMax(m_lastRunId, id);
            return;
        }
    }
    // No run is added from here on, so this pointer holds to the end. A run line that failed to
    // parse comes here too, and is counted against an earlier run of its id, if any.
    Run *run = findRun(id);
    if (!run) {
        damaged(nullptr);
        return;
    }
    // Null when no intent with that number came before in this run, so an outcome without its
    // intent changes nothing.
    auto findSeq = [&](const QByteArray &field) -> Move * {
        qint64 seq = 0;
        return toId(field, seq) ? findMove(id, seq) : nullptr;
    };
    // Checked after unescaping, since an escape can hide a separator: "a\x2fb" has no slash until
    // it is decoded.
    auto name = [](const QByteArray &field, QByteArray &out) {
        return unescapeName(field, out) && isSingleName(out);
    };
    if (kind == "intent" && f.size() >= 11) {
        Move move;
        // After the eleven fields, optionally the content digest, then how
        // alike the pair was, each told apart by its form; later fields are
        // a later format's.
        // The tagged fields follow, in any order.
        bool tailOk = true;
        // Held back until the loop is over, because its upper bound, the sample count, may come in
        // a later field. Beside "57/64", a strict count of 40 is kept and one of 70 is not.
        qint64 strict = -1;
        for (qsizetype t = 11; t < f.size() && tailOk; ++t) {
            const QByteArray &field = f.at(t);
            if (field.startsWith(kStrictTag))
                strict = countOrUnknown(field.mid(qsizetype(sizeof kStrictTag - 1)), kMaxId);
            else if (field.startsWith(kColourTag))
                move.pairSignals.colourDifference = int(countOrUnknown(
                    field.mid(qsizetype(sizeof kColourTag - 1)), kMaxColourDifference));
            else if (move.digest.isEmpty() && move.agreedPoints < 0 &&
                     ContentDigest::isDigest(field))
                move.digest = field;
            else if (move.agreedPoints < 0 && field.contains('/'))
                tailOk = toAgreement(field, move.agreedPoints, move.samplePoints);
            else if (field.startsWith(kBytesTag))
                tailOk = toHash(field.mid(qsizetype(sizeof kBytesTag - 1)), move.bytesHash);
            else if (field.startsWith(kKeptBytesTag))
                tailOk = toHash(field.mid(qsizetype(sizeof kKeptBytesTag - 1)), move.keptBytesHash);
            else if (field.startsWith(kKeptTag))
                tailOk =
                    toKeptIdentity(field.mid(qsizetype(sizeof kKeptTag - 1)), move.keptIdentity);
        }
        // Of the same sample points as the agreement, so only beside it.
        if (move.agreedPoints >= 0 && strict <= move.samplePoints)
            move.pairSignals.strictAgreedPoints = strict;
        if (tailOk && toId(f.at(2), move.seq) && name(f.at(3), move.name) &&
            toIdentity(f, 4, move.identity) && (f.at(8) == "held" || f.at(8) == "folder") &&
            name(f.at(9), move.keptName) && toInt(f.at(10), move.keptSize)) {
            // One limit for intents and failures together over the whole journal, tested only once
            // the line has proved good, so a bad one still counts as damaged.
            if (m_events >= kMaxEvents) {
                ++droppedLines;
                return;
            }
            ++m_events;
            move.keptInHolding = f.at(8) == "held";
            // Done before the append, so the size is the new move's position. If a number comes
            // twice in a run, later lines go to the newer move.
            m_moveIndex.insert({m_runIndex.value(id), move.seq}, run->moves.size());
            run->moves.append(move);
            return;
        }
    } else if (kind == "moved" && f.size() >= 8) {
        Move *move = findSeq(f.at(2));
        FileIdentity held;
        QByteArray heldName;
        qint64 changedNs = 0;
        bool tailOk = true;
        // 19 digits because a present-day time in nanoseconds since 1970 has that many. Other
        // extra fields are passed over.
        for (qsizetype t = 8; t < f.size() && tailOk; ++t)
            if (f.at(t).startsWith(kChangedTag))
                tailOk = toPositive(f.at(t).mid(qsizetype(sizeof kChangedTag - 1)), 19, changedNs);
        // Everything is read into locals first, so a damaged line leaves the move as its intent
        // made it, without half an outcome.
        if (move && tailOk && name(f.at(3), heldName) && toIdentity(f, 4, held)) {
            move->state = Move::State::Moved;
            move->heldName = heldName;
            move->heldIdentity = held;
            move->heldChangedNs = changedNs;
            return;
        }
    } else if (kind == "notmoved" && f.size() >= 4) {
        Move *move = findSeq(f.at(2));
        qint64 err = 0;
        if (move && toInt(f.at(3), err)) {
            // Lines are applied in file order, so when a move has more than one outcome line, the
            // last one sets its state.
            move->state = Move::State::NotMoved;
            move->systemError = int(err);
            return;
        }
    } else if (kind == "failure" && f.size() >= 4) {
        Failure failure;
        qint64 number = 0;
        // A failure carries no move number and needs no intent before it: it is listed under its
        // run by name.
        if (name(f.at(2), failure.name) && toInt(f.at(3), number)) {
            if (m_events >= kMaxEvents) {
                ++droppedLines;
                return;
            }
            ++m_events;
            failure.number = int(number);
            run->failures.append(failure);
            return;
        }
    } else if (kind == "end" && f.size() >= 6) {
        qint64 files = 0;
        // The file count only has to be a number and is not kept; run->files stays as the run line
        // gave it.
        if (toInt(f.at(2), files) && toInt(f.at(3), run->moved) && toInt(f.at(4), run->errors)) {
            run->ended = true;
            run->stopped = f.at(5) == "stopped";
            return;
        }
    } else if (kind == "restored" && f.size() >= 4) {
        // For a move not on record: only counted, below.
        if (Move *move = findSeq(f.at(2))) {
            // The state is left alone, so the restore stands beside the recorded outcome and does
            // not replace it.
            move->restored = true;
            move->restoredAt = f.at(3);
            return;
        }
    }
    damaged(run);
}

} // namespace JournalFormat

} // namespace tovix
