// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/settingsstore.h"

#include "scan/likeness/comparesettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <memory>
#include <utility>

namespace tovix {

namespace {

// The entries, in full. QSettings writes a space in a key as "%20" and reads
// either spelling.
const QString OwnApplication = QStringLiteral("Tovix");
const QString SiblingApplication = QStringLiteral("Pellam");
const QString OtherKey = QStringLiteral("Setting/Other");
const QString ObjectFolderKey = QStringLiteral("Setting/Object Folder");
const QString IttiKey = QStringLiteral("Setting/Itti");
const QString MoreFormatsKey = QStringLiteral("Setting/More Formats");
const QString ShiftFolderKey = QStringLiteral("Setting/Shift Folder");
const QString PlanFirstKey = QStringLiteral("Setting/Plan First");
const QString KeepKey = QStringLiteral("Setting/Keep");

// The idle state of the hand-over marker, compared exactly.
const QString MarkerIdle = QStringLiteral("0");
// A switch's two values, and the unticked Itti.
const QString Off = QStringLiteral("0");
const QString On = QStringLiteral("1");

// The files: the store's folder under the configuration home, each
// application's file in it, Qt's lock beside a file, the private copy's name.
const QString ConfigHomeFallback = QStringLiteral("/.config");
const QString StoreFolder = QStringLiteral("/SharedSettings");
const QString FileSuffix = QStringLiteral(".ini");
const QString LockSuffix = QStringLiteral(".lock");
const QString PrivateCopyName = QStringLiteral("copy.ini");

// What a failed write says: WriteFailed with the file's name and one reason.
const QString WriteFailed = QStringLiteral("設定ファイルに書き込めませんでした。\n%1\n%2");
const QString NotAFolder = QStringLiteral("保存先「%1」がフォルダではありません。");
const QString FolderNotMade = QStringLiteral("保存先のフォルダ「%1」を作成できません。");
const QString FolderInPlace = QStringLiteral("同じ名前のフォルダがあります。");
const QString OtherInPlace =
    QStringLiteral("同じ名前で、ファイルでもフォルダでもないものがあります。");
const QString LockNotMade = QStringLiteral("ロックファイル「%1」を作成できません。");
const QString OtherWriting =
    QStringLiteral("別のプログラムが書き込み中で、終わるのを待てませんでした。");
const QString LinkLoop = QStringLiteral("シンボリックリンクが循環しています。");
const QString Unreadable = QStringLiteral("ファイルを読み取れません（%1）。");
const QString NotSettings = QStringLiteral("ファイルの内容を設定として読み取れないため、"
                                           "書き換えずにそのまま残しました。");
const QString NoTemporary = QStringLiteral("一時ファイルを作成できません。");
const QString CannotOpen = QStringLiteral("ファイルを開けません（%1）。");
const QString WriteError =
    QStringLiteral("書き込みに失敗しました。空き容量とアクセス権を確認してください。（%1）");

// How long a write waits for another program that is writing the same file.
constexpr int LockWaitMs = 3000;

// A settings file holds a few hundred bytes. One past this size is no
// settings file of the two programs: it is never read further, since Qt
// would take seconds and a gigabyte of memory to read 100 MB.
constexpr qint64 MaxFileBytes = 1024 * 1024;

enum class ReadResult { Read, Missing, TooLarge, Failed };

// The file's bytes, read once and never past the limit (a file may grow
// after its size was looked at). reason: why it could not be read.
ReadResult readBounded(const QString &path, QByteArray &bytes, QString &reason)
{
    bytes.clear();
    QFile file(path);
    if (!file.exists())
        return ReadResult::Missing;
    if (file.size() > MaxFileBytes)
        return ReadResult::TooLarge;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return ReadResult::Failed;
    }
    bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        bytes.clear();
        return ReadResult::Failed;
    }
    if (bytes.size() > MaxFileBytes) {
        bytes.clear();
        return ReadResult::TooLarge;
    }
    return ReadResult::Read;
}

// What was read, in a file of its own for QSettings to parse: the settings
// file itself is then read only once, within its limit.
class PrivateCopy
{
public:
    explicit PrivateCopy(const QByteArray &bytes) : m_path(m_scratch.filePath(PrivateCopyName))
    {
        QFile copy(m_path);
        m_valid = m_scratch.isValid() && copy.open(QIODevice::WriteOnly) &&
                  copy.write(bytes) == bytes.size() && copy.flush();
    }
    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }

private:
    QTemporaryDir m_scratch;
    QString m_path;
    bool m_valid = false;
};

// The stored text of an entry, or the default when the entry is missing. A
// value QSettings wrote itself always comes back as the same string; a value
// written by hand may be read as something else: unquoted commas make a list
// (the spaces around the commas are lost), "@Rect(...)" and the like make
// other types, "@Invalid()" nothing. Those are taken as the nearest text.
QString readText(const QSettings &settings, const QString &key, const QString &fallback)
{
    if (!settings.contains(key))
        return fallback;
    const QVariant value = settings.value(key);
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// A whole number from 0 to 2 is used as it stands ("1", "01", "+1"); every
// other text, a 16-bit overflow included, gives the unticked 0.
int ittiFromText(const QString &text)
{
    bool ok = false;
    const qint16 value = text.toShort(&ok);
    return ok && value >= Itti::Unticked && value <= Itti::Greyed ? value : Itti::Unticked;
}

QString failureText(const QString &path, const QString &reason)
{
    return WriteFailed.arg(QDir::toNativeSeparators(path), reason);
}

// Why the folder or the file's place cannot take the file.
QString failureReason(const QString &directory, const QString &path)
{
    const QFileInfo folder(directory);
    if (folder.exists() && !folder.isDir())
        return NotAFolder.arg(QDir::toNativeSeparators(directory));
    if (!folder.exists())
        return FolderNotMade.arg(QDir::toNativeSeparators(directory));
    if (QFileInfo(path).isDir())
        return FolderInPlace;
    return OtherInPlace;
}

// A FIFO, socket or device in a settings file's place: opening it to read
// can wait for a writer for ever, so it is never opened.
bool isSpecialFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

// A settings file as the load reads it: its bytes within the limit, parsed
// by QSettings from a private copy; nothing when it is missing, too large or
// cannot be read. Where no copy can be made, the file itself, once its size
// passed.
class ReadCopy
{
public:
    explicit ReadCopy(const QString &path)
    {
        QByteArray bytes;
        QString reason;
        if (readBounded(path, bytes, reason) != ReadResult::Read)
            return;
        m_copy = std::make_unique<PrivateCopy>(bytes);
        m_settings = std::make_unique<QSettings>(m_copy->isValid() ? m_copy->path() : path,
                                                 QSettings::IniFormat);
    }
    // The entry's text, or the fallback when it is missing or nothing was read.
    QString text(const QString &key, const QString &fallback) const
    {
        return m_settings ? readText(*m_settings, key, fallback) : fallback;
    }

private:
    std::unique_ptr<PrivateCopy> m_copy;
    std::unique_ptr<QSettings> m_settings;
};

using Changes = QList<std::pair<QString, QString>>;

// QLockFile::tryLock(ms) sleeps ever longer between tries (0.1 s, 0.2 s, …),
// so within its limit it tries only a few times and loses to a program that
// saves again at once. Tried every millisecond instead, up to the same limit.
bool tryLockFor(QLockFile &lock, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

// A settings file that is a symbolic link (as dotfile managers make them) is
// written through to the file it names, so the link stays. Empty when the
// links go round in a loop.
QString resolvedTarget(const QString &path)
{
    QFileInfo info(path);
    for (int hops = 0; info.isSymLink(); ++hops) {
        if (hops == 40)
            return QString();
        info = QFileInfo(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

// Writes entries into the file at path, under the lock file Qt's own
// QSettings takes for it (so programs using QSettings take turns with this
// one): the file is read again under the lock, the entries are merged into
// what it holds by QSettings working on a private copy, and the result
// replaces the file through a temporary file and one rename. QSettings is
// never run on the file itself, since its lock waits without end: the lock
// here is tried for three seconds and then given up. A file whose content
// does not read as settings is left exactly as it is. The keys in `removals`
// are taken out.
bool writeEntries(const QString &path, const QString &directory, const Changes &changes,
                  QString &error, const QStringList &removals = {})
{
    if (isSpecialFile(path)) {
        error = failureText(path, OtherInPlace);
        return false;
    }
    if (!QFileInfo(directory).isDir() && !QDir().mkpath(directory)) {
        error = failureText(path, failureReason(directory, path));
        return false;
    }
    const QString lockPath = path + LockSuffix;
    const QString lockProblem = LockNotMade.arg(QDir::toNativeSeparators(lockPath));
    // Something other than a file in the lock's place never goes away.
    const QFileInfo lockInfo(lockPath);
    if (lockInfo.exists() && !lockInfo.isFile()) {
        error = failureText(path, lockProblem);
        return false;
    }
    QLockFile lock(lockPath);
    if (!tryLockFor(lock, LockWaitMs)) {
        error = failureText(path, lock.error() == QLockFile::LockFailedError ? OtherWriting
                                                                             : lockProblem);
        return false;
    }

    const QString target = resolvedTarget(path);
    if (target.isEmpty()) {
        error = failureText(path, LinkLoop);
        return false;
    }
    if (QFileInfo(target).isDir() || isSpecialFile(target)) {
        error = failureText(path, failureReason(directory, target));
        return false;
    }
    QByteArray current;
    QString reason;
    switch (readBounded(target, current, reason)) {
    case ReadResult::Read:
    case ReadResult::Missing:
        break;
    case ReadResult::Failed:
        error = failureText(path, Unreadable.arg(reason));
        return false;
    case ReadResult::TooLarge:
        // Nothing in it can be kept: it is replaced by the entries alone. A
        // link may name any file of the user's, which is left as it is.
        if (QFileInfo(path).isSymLink()) {
            error = failureText(path, NotSettings);
            return false;
        }
        break;
    }

    // Qt's own reading and writing of the INI format, on a private copy.
    const PrivateCopy scratch(current);
    if (!scratch.isValid()) {
        error = failureText(path, NoTemporary);
        return false;
    }
    const QString copyPath = scratch.path();
    QFile copy(copyPath);
    QByteArray merged;
    {
        // Qt finds some damage on its first read and some only on the read
        // again under its lock in sync(): either way the file is left alone.
        QSettings settings(copyPath, QSettings::IniFormat);
        if (settings.status() == QSettings::NoError) {
            for (const auto &[key, value] : changes)
                settings.setValue(key, value);
            for (const QString &key : removals)
                settings.remove(key);
            settings.sync();
        }
        if (settings.status() == QSettings::FormatError) {
            error = failureText(path, NotSettings);
            return false;
        }
        if (settings.status() != QSettings::NoError || !copy.open(QIODevice::ReadOnly)) {
            error = failureText(path, NoTemporary);
            return false;
        }
        merged = copy.readAll();
    }

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        error = failureText(path, CannotOpen.arg(out.errorString()));
        return false;
    }
    if (out.write(merged) != merged.size() || !out.commit()) {
        error = failureText(path, WriteError.arg(out.errorString()));
        return false;
    }
    return true;
}

} // namespace

const QString SettingsStore::KeepBytes = QStringLiteral("bytes");
const QString SettingsStore::KeepPixels = QStringLiteral("pixels");

SettingsStore::SettingsStore(const QString &directory) : m_directory(directory) {}

QString SettingsStore::defaultDirectory()
{
    // The XDG base-directory rules: a relative value is ignored, as is an
    // empty one.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + ConfigHomeFallback;
    return base + StoreFolder;
}

QString SettingsStore::filePath(const QString &application) const
{
    return m_directory + QLatin1Char('/') + application + FileSuffix;
}

StoredSettings SettingsStore::load()
{
    m_error.clear();
    StoredSettings result;
    // A file that cannot be read, or is too large to be one, reads as empty,
    // so every entry gives its default; reading never creates a file or a
    // folder.
    if (isSpecialFile(filePath(OwnApplication)))
        return result;
    const ReadCopy own(filePath(OwnApplication));

    if (own.text(OtherKey, MarkerIdle) == MarkerIdle) {
        result.objectFolder = own.text(ObjectFolderKey, QString());
    } else {
        if (!isSpecialFile(filePath(SiblingApplication)))
            result.objectFolder =
                ReadCopy(filePath(SiblingApplication)).text(ShiftFolderKey, QString());
        // Nothing is shown at load: a marker that could not be reset only
        // makes the next start take the folder over again.
        writeEntries(filePath(OwnApplication), m_directory, {{OtherKey, MarkerIdle}}, m_error);
    }

    result.itti = ittiFromText(own.text(IttiKey, Off));
    result.moreFormats = own.text(MoreFormatsKey, Off).trimmed() == On;
    return result;
}

bool SettingsStore::save(const QString &folderText, int itti, bool moreFormats)
{
    m_error.clear();
    Changes changes{{ObjectFolderKey, folderText}, {IttiKey, QString::number(itti)}};
    if (moreFormats)
        changes.append({MoreFormatsKey, On});
    return writeEntries(filePath(OwnApplication), m_directory, changes, m_error,
                        moreFormats ? QStringList() : QStringList{MoreFormatsKey});
}

QString SettingsStore::ownText(const QString &key, const QString &fallback)
{
    if (isSpecialFile(filePath(OwnApplication)))
        return fallback;
    return ReadCopy(filePath(OwnApplication)).text(key, fallback);
}

bool SettingsStore::writeOwn(const QString &key, const QString &value)
{
    m_error.clear();
    return writeEntries(filePath(OwnApplication), m_directory, {{key, value}}, m_error);
}

bool SettingsStore::planFirst()
{
    // Only "1" turns it on: the mode off is the program as it always was.
    return ownText(PlanFirstKey, Off).trimmed() == On;
}

bool SettingsStore::setPlanFirst(bool on)
{
    return writeOwn(PlanFirstKey, on ? On : Off);
}

QString SettingsStore::keepRule()
{
    return ownText(KeepKey, KeepBytes).trimmed() == KeepPixels ? KeepPixels : KeepBytes;
}

bool SettingsStore::setKeepRule(const QString &rule)
{
    return writeOwn(KeepKey, rule);
}

} // namespace tovix
