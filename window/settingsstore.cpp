#include "settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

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

QString writeFailureReason(const QString &directory, const QString &path, QSettings::Status status)
{
    if (status == QSettings::FormatError)
        return QStringLiteral("ファイルの内容を設定として読み取れないため、上書きしませんでした。");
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
    QSettings own(filePath(OwnApplication), QSettings::IniFormat);

    if (readText(own, OtherKey, MarkerIdle) == MarkerIdle) {
        result.objectFolder = readText(own, ObjectFolderKey, QString());
    } else {
        const QSettings sibling(filePath(SiblingApplication), QSettings::IniFormat);
        result.objectFolder = readText(sibling, ShiftFolderKey, QString());
        own.setValue(OtherKey, MarkerIdle);
        own.sync();
        // Nothing is shown at load: a marker that could not be reset only
        // makes the next start take the folder over again.
        if (own.status() != QSettings::NoError)
            m_error =
                QStringLiteral("設定ファイルに書き込めませんでした。\n%1\n%2")
                    .arg(QDir::toNativeSeparators(filePath(OwnApplication)),
                         writeFailureReason(m_directory, filePath(OwnApplication), own.status()));
    }

    result.itti = ittiFromText(readText(own, IttiKey, QStringLiteral("0")));
    return result;
}

bool SettingsStore::save(const QString &folderText, int itti)
{
    m_error.clear();
    const QString path = filePath(OwnApplication);
    // sync() takes the file's lock, reads it again, merges in these two
    // entries and replaces the file through a temporary one, so a marker set
    // meanwhile by another program is kept and no half-written file is left.
    QSettings own(path, QSettings::IniFormat);
    own.setValue(ObjectFolderKey, folderText);
    own.setValue(IttiKey, QString::number(itti));
    own.sync();
    if (own.status() == QSettings::NoError)
        return true;
    m_error = QStringLiteral("設定ファイルに書き込めませんでした。\n%1\n%2")
                  .arg(QDir::toNativeSeparators(path),
                       writeFailureReason(m_directory, path, own.status()));
    return false;
}
