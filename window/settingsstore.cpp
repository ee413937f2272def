#include "settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace {

// The entries, in full. QSettings writes a space in a key as "%20" and reads
// either spelling.
const QString OwnApplication = QStringLiteral("Tovix");
const QString SiblingApplication = QStringLiteral("Pellam");
const QString OtherKey = QStringLiteral("Setting/Other");
const QString ObjectFolderKey = QStringLiteral("Setting/Object Folder");
const QString IttiKey = QStringLiteral("Setting/Itti");
const QString ShiftFolderKey = QStringLiteral("Setting/Shift Folder");

// The idle state of the hand-over marker, compared exactly.
const QString MarkerIdle = QStringLiteral("0");

// How long a write waits for another program that is writing the same file.
constexpr int LockWaitMs = 3000;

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
    return ok && value >= 0 && value <= 2 ? value : 0;
}

QString failureText(const QString &path, const QString &reason)
{
    return QStringLiteral("設定ファイルに書き込めませんでした。\n%1\n%2")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString failureReason(const QString &directory, const QString &path, QSettings::Status status)
{
    if (status == QSettings::FormatError)
        return QStringLiteral("ファイルの内容を設定として読み取れません。");
    const QFileInfo folder(directory);
    if (folder.exists() && !folder.isDir())
        return QStringLiteral("保存先「%1」がフォルダではありません。")
            .arg(QDir::toNativeSeparators(directory));
    if (!folder.exists())
        return QStringLiteral("保存先のフォルダ「%1」を作成できません。")
            .arg(QDir::toNativeSeparators(directory));
    if (QFileInfo(path).isDir())
        return QStringLiteral("同じ名前のフォルダがあります。");
    // Let the system say why: open the file the way QSettings does.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return QStringLiteral("ファイルを開けません（%1）。").arg(probe.errorString());
    probe.cancelWriting();
    return QStringLiteral("書き込みに失敗しました。空き容量とアクセス権を確認してください。");
}

// A FIFO, socket or device in a settings file's place: opening it to read
// can wait for a writer for ever, so it is never opened.
bool isSpecialFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

using Changes = QList<std::pair<QString, QString>>;

// Writes entries into the file at path. QSettings takes the file's lock,
// reads the file again, merges in the entries and replaces the file through
// a temporary one, so entries written meanwhile by another program are kept
// and no half-written file is left. Its lock waits without end, though (even
// in its destructor), so the lock is tried here first with a limit, before
// anything is handed to QSettings: a lock that cannot be had must not keep
// the window from closing.
bool writeEntries(const QString &path, const QString &directory, const Changes &changes,
                  QString &error)
{
    if (isSpecialFile(path)) {
        error = failureText(
            path, QStringLiteral("同じ名前で、ファイルでもフォルダでもないものがあります。"));
        return false;
    }
    if (QFileInfo(directory).isDir()) {
        const QString lockPath = path + QStringLiteral(".lock");
        const QString lockProblem = QStringLiteral("ロックファイル「%1」を作成できません。")
                                        .arg(QDir::toNativeSeparators(lockPath));
        // Something other than a file in the lock's place never goes away.
        const QFileInfo lockInfo(lockPath);
        if (lockInfo.exists() && !lockInfo.isFile()) {
            error = failureText(path, lockProblem);
            return false;
        }
        QLockFile lock(lockPath);
        if (!lock.tryLock(LockWaitMs)) {
            error = failureText(
                path,
                lock.error() == QLockFile::LockFailedError
                    ? QStringLiteral("別のプログラムが書き込み中で、終わるのを待てませんでした。")
                    : lockProblem);
            return false;
        }
    }
    QSettings settings(path, QSettings::IniFormat);
    // status() keeps the first error it met, so after a failed read it cannot
    // tell how the write went. QSettings does rewrite a file it could only
    // partly parse, keeping what it understood; a fresh reader then tells
    // whether the file is whole again.
    const bool readCleanly = settings.status() == QSettings::NoError;
    for (const auto &[key, value] : changes)
        settings.setValue(key, value);
    settings.sync();
    QSettings::Status status = settings.status();
    if (!readCleanly)
        status = QSettings(path, QSettings::IniFormat).status();
    if (status == QSettings::NoError)
        return true;
    error = failureText(path, failureReason(directory, path, status));
    return false;
}

} // namespace

SettingsStore::SettingsStore(const QString &directory) : m_directory(directory) {}

QString SettingsStore::defaultDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/SharedSettings");
}

QString SettingsStore::filePath(const QString &application) const
{
    return m_directory + QLatin1Char('/') + application + QStringLiteral(".ini");
}

StoredSettings SettingsStore::load()
{
    m_error.clear();
    StoredSettings result;
    // A file that cannot be read reads as empty, so every entry gives its
    // default; reading never creates a file or a folder.
    if (isSpecialFile(filePath(OwnApplication)))
        return result;
    QSettings own(filePath(OwnApplication), QSettings::IniFormat);

    if (readText(own, OtherKey, MarkerIdle) == MarkerIdle) {
        result.objectFolder = readText(own, ObjectFolderKey, QString());
    } else {
        if (!isSpecialFile(filePath(SiblingApplication))) {
            const QSettings sibling(filePath(SiblingApplication), QSettings::IniFormat);
            result.objectFolder = readText(sibling, ShiftFolderKey, QString());
        }
        // Nothing is shown at load: a marker that could not be reset only
        // makes the next start take the folder over again.
        writeEntries(filePath(OwnApplication), m_directory, {{OtherKey, MarkerIdle}}, m_error);
    }

    result.itti = ittiFromText(readText(own, IttiKey, QStringLiteral("0")));
    return result;
}

bool SettingsStore::save(const QString &folderText, int itti)
{
    m_error.clear();
    return writeEntries(filePath(OwnApplication), m_directory,
                        {{ObjectFolderKey, folderText}, {IttiKey, QString::number(itti)}}, m_error);
}
