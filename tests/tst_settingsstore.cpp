// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user store on its own: the load and unload steps, the hand-over
// marker, exact values, hand-written files in the documented format, failures,
// and two programs writing at once. Each test works in its own temporary
// folder; entries are planted and inspected through separate QSettings
// objects, the way another program of the user would see them.

#include "window/settingsstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <cstdio>
#include <optional>

using namespace tovix;

namespace {

using Entry = std::optional<QString>;

void plant(const QString &file, const QString &key, const QString &value)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Setting/") + key, value);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

Entry entry(const QString &file, const QString &key)
{
    const QSettings settings(file, QSettings::IniFormat);
    const QString full = QStringLiteral("Setting/") + key;
    if (!settings.contains(full))
        return std::nullopt;
    return settings.value(full).toString();
}

QByteArray contents(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeRaw(const QString &file, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Settings entries padded with one more to exactly `size` bytes.
QByteArray paddedTo(const QByteArray &entries, qsizetype size)
{
    const QByteArray head = entries + "Padding=";
    return head + QByteArray(size - head.size() - 1, 'x') + '\n';
}

QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

// A long value, so that a file written in place could be caught half-way.
QString longValue(QChar c)
{
    return QString(256 * 1024, c);
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void firstStartWritesNothingUntilSave();
    void handOver_data();
    void handOver();
    void handedOverFolderBecomesOwnAfterSave();
    void exactValues_data();
    void exactValues();
    void itti_data();
    void itti();
    void windowChoices_data();
    void windowChoices();
    void windowChoiceKeepsTheOtherEntries();
    void handWrittenFiles_data();
    void handWrittenFiles();
    void unreadableStoreGivesDefaults_data();
    void unreadableStoreGivesDefaults();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
    void contentThatIsNoSettingsIsLeftAlone_data();
    void contentThatIsNoSettingsIsLeftAlone();
    void linkedFileIsWrittenThrough();
    void fileTooLargeForSettings_data();
    void fileTooLargeForSettings();
    void heldLockIsGivenUp();
    void keepsMarkerSetByAnotherProgram();
    void twoProgramsWritingAtOnce();
    void defaultDirectoryIsUnderConfigHome_data();
    void defaultDirectoryIsUnderConfigHome();

private:
    QString ownFile() const { return m_dir + QStringLiteral("/Tovix.ini"); }
    QString siblingFile() const { return m_dir + QStringLiteral("/Pellam.ini"); }

    std::optional<QTemporaryDir> m_temp;
    QString m_dir;
};

void TestSettingsStore::init()
{
    m_temp.emplace();
    QVERIFY(m_temp->isValid());
    // The store's folder does not exist yet, as on a first start.
    m_dir = m_temp->filePath(QStringLiteral("store"));
}

void TestSettingsStore::firstStartWritesNothingUntilSave()
{
    SettingsStore store(m_dir);
    const StoredSettings loaded = store.load();
    QCOMPARE(loaded.objectFolder, QString());
    QCOMPARE(loaded.itti, 0);
    // A missing marker counts as idle and is not created; nor is the folder.
    QVERIFY(!QFileInfo::exists(m_dir));

    QVERIFY2(store.save(QString(), 1), qPrintable(store.errorText()));
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(QString()));
    QCOMPARE(entry(ownFile(), QStringLiteral("Itti")), Entry(QStringLiteral("1")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry());
    QCOMPARE(entriesOf(m_dir), QStringList{QStringLiteral("Tovix.ini")});
}

void TestSettingsStore::handOver_data()
{
    QTest::addColumn<Entry>("other");
    QTest::addColumn<Entry>("shiftFolder");
    QTest::addColumn<QString>("expectedFolder");

    const Entry shift = QStringLiteral("/srv/写真/from pellam");
    const QString own = QStringLiteral("/home/user/own");
    QTest::newRow("no marker: own folder") << Entry() << shift << own;
    QTest::newRow("marker 0: own folder") << Entry(QStringLiteral("0")) << shift << own;
    QTest::newRow("marker 1: handed over") << Entry(QStringLiteral("1")) << shift << *shift;
    QTest::newRow("marker 00 is pending") << Entry(QStringLiteral("00")) << shift << *shift;
    QTest::newRow("marker ' 0' is pending") << Entry(QStringLiteral(" 0")) << shift << *shift;
    QTest::newRow("marker '0 ' is pending") << Entry(QStringLiteral("0 ")) << shift << *shift;
    QTest::newRow("empty marker is pending") << Entry(QString()) << shift << *shift;
    QTest::newRow("full-width zero is pending") << Entry(QStringLiteral("０")) << shift << *shift;
    // The own folder is not read on a hand-over, even with nothing to take.
    QTest::newRow("pending, no Shift Folder") << Entry(QStringLiteral("1")) << Entry() << QString();
    QTest::newRow("pending, empty Shift Folder")
        << Entry(QStringLiteral("1")) << Entry(QString()) << QString();
}

void TestSettingsStore::handOver()
{
    QFETCH(Entry, other);
    QFETCH(Entry, shiftFolder);
    QFETCH(QString, expectedFolder);

    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/home/user/own"));
    plant(ownFile(), QStringLiteral("Itti"), QStringLiteral("1"));
    if (other)
        plant(ownFile(), QStringLiteral("Other"), *other);
    if (shiftFolder)
        plant(siblingFile(), QStringLiteral("Shift Folder"), *shiftFolder);
    else
        plant(siblingFile(), QStringLiteral("Other Key"), QStringLiteral("x"));
    const QByteArray ownBefore = contents(ownFile());
    const QDateTime ownStamp = QFileInfo(ownFile()).lastModified();
    const QByteArray siblingBefore = contents(siblingFile());

    SettingsStore store(m_dir);
    const StoredSettings loaded = store.load();
    QCOMPARE(loaded.objectFolder, expectedFolder);
    QCOMPARE(loaded.itti, 1);
    QCOMPARE(store.errorText(), QString());

    const bool pending = other && *other != QStringLiteral("0");
    if (pending) {
        QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("0")));
        // The reset touches nothing else.
        QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")),
                 Entry(QStringLiteral("/home/user/own")));
        QCOMPARE(entry(ownFile(), QStringLiteral("Itti")), Entry(QStringLiteral("1")));
    } else {
        QCOMPARE(contents(ownFile()), ownBefore);
        QCOMPARE(QFileInfo(ownFile()).lastModified(), ownStamp);
    }
    QCOMPARE(contents(siblingFile()), siblingBefore);
    QCOMPARE(entriesOf(m_dir),
             (QStringList{QStringLiteral("Pellam.ini"), QStringLiteral("Tovix.ini")}));
}

void TestSettingsStore::handedOverFolderBecomesOwnAfterSave()
{
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/old"));
    plant(ownFile(), QStringLiteral("Other"), QStringLiteral("1"));
    plant(siblingFile(), QStringLiteral("Shift Folder"), QStringLiteral("/handed"));

    SettingsStore first(m_dir);
    QCOMPARE(first.load().objectFolder, QStringLiteral("/handed"));
    QVERIFY(first.save(QStringLiteral("/handed"), 0));

    // Pellam still holds its folder, but the marker is idle: the next start
    // shows the program's own folder, which is now the handed-over one.
    plant(siblingFile(), QStringLiteral("Shift Folder"), QStringLiteral("/newer"));
    SettingsStore second(m_dir);
    QCOMPARE(second.load().objectFolder, QStringLiteral("/handed"));
    QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("0")));
}

void TestSettingsStore::exactValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << QString();
    QTest::newRow("Japanese") << QStringLiteral("/home/ユーザー/写真 フォルダ");
    QTest::newRow("half-width katakana") << QStringLiteral("/tmp/ﾌｫﾙﾀﾞ");
    QTest::newRow("leading and trailing spaces") << QStringLiteral("  /tmp/a b  ");
    QTest::newRow("only spaces") << QStringLiteral("   ");
    QTest::newRow("equals sign") << QStringLiteral("/tmp/a=b=");
    QTest::newRow("semicolon") << QStringLiteral("/tmp/a;b");
    QTest::newRow("hash first") << QStringLiteral("#/tmp");
    QTest::newRow("quotes") << QStringLiteral("\"/tmp/q\" and 'single'");
    QTest::newRow("backslashes") << QStringLiteral("C:\\Temp\\x\\");
    QTest::newRow("lone backslash") << QStringLiteral("\\");
    QTest::newRow("comma") << QStringLiteral("/tmp/a,b, c");
    QTest::newRow("leading @") << QStringLiteral("@home");
    QTest::newRow("leading @@") << QStringLiteral("@@home");
    QTest::newRow("looks like a variant") << QStringLiteral("@Variant(\\0\\0\\0\\x7f)");
    QTest::newRow("looks like invalid") << QStringLiteral("@Invalid()");
    QTest::newRow("looks like a rect") << QStringLiteral("@Rect(1 2 3 4)");
    QTest::newRow("percent escapes") << QStringLiteral("/tmp/%20%U3042");
    QTest::newRow("brackets") << QStringLiteral("[Setting]");
    QTest::newRow("tab inside") << QStringLiteral("a\tb");
    QTest::newRow("surrogate pair") << QStringLiteral("/tmp/\U0001F4F7");
}

// Stored by this program and read back at the next start; and stored by
// Pellam (through QSettings, as the documentation asks) and handed over.
void TestSettingsStore::exactValues()
{
    QFETCH(QString, value);

    QVERIFY(SettingsStore(m_dir).save(value, 2));
    const StoredSettings own = SettingsStore(m_dir).load();
    QCOMPARE(own.objectFolder, value);
    QCOMPARE(own.objectFolder.size(), value.size());
    QCOMPARE(own.itti, 2);

    plant(siblingFile(), QStringLiteral("Shift Folder"), value);
    plant(ownFile(), QStringLiteral("Other"), QStringLiteral("1"));
    QCOMPARE(SettingsStore(m_dir).load().objectFolder, value);
}

void TestSettingsStore::itti_data()
{
    QTest::addColumn<Entry>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing") << Entry() << 0;
    QTest::newRow("0") << Entry(QStringLiteral("0")) << 0;
    QTest::newRow("1") << Entry(QStringLiteral("1")) << 1;
    QTest::newRow("2") << Entry(QStringLiteral("2")) << 2;
    // Other ways of writing a whole number from 0 to 2 still read as one.
    QTest::newRow("01") << Entry(QStringLiteral("01")) << 1;
    QTest::newRow("+2") << Entry(QStringLiteral("+2")) << 2;
    QTest::newRow("' 1 '") << Entry(QStringLiteral(" 1 ")) << 1;
    QTest::newRow("3") << Entry(QStringLiteral("3")) << 0;
    QTest::newRow("-1") << Entry(QStringLiteral("-1")) << 0;
    // 65538 wraps to 2 in 16 bits; it must not give the greyed state.
    QTest::newRow("65538") << Entry(QStringLiteral("65538")) << 0;
    QTest::newRow("1.0") << Entry(QStringLiteral("1.0")) << 0;
    QTest::newRow("word") << Entry(QStringLiteral("true")) << 0;
    QTest::newRow("empty") << Entry(QString()) << 0;
    QTest::newRow("full-width 1") << Entry(QStringLiteral("１")) << 0;
}

void TestSettingsStore::itti()
{
    QFETCH(Entry, stored);
    QFETCH(int, expected);
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/x"));
    if (stored)
        plant(ownFile(), QStringLiteral("Itti"), *stored);
    QCOMPARE(SettingsStore(m_dir).load().itti, expected);
}

void TestSettingsStore::windowChoices_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Entry>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plan first missing") << "Plan First" << Entry() << "0";
    QTest::newRow("plan first 1") << "Plan First" << Entry(QStringLiteral("1")) << "1";
    QTest::newRow("plan first 0") << "Plan First" << Entry(QStringLiteral("0")) << "0";
    // Only 1 turns it on: the program as it always was is the default.
    QTest::newRow("plan first true") << "Plan First" << Entry(QStringLiteral("true")) << "0";
    QTest::newRow("plan first 2") << "Plan First" << Entry(QStringLiteral("2")) << "0";
    QTest::newRow("keep missing") << "Keep" << Entry() << "bytes";
    QTest::newRow("keep pixels") << "Keep" << Entry(QStringLiteral("pixels")) << "pixels";
    QTest::newRow("keep bytes") << "Keep" << Entry(QStringLiteral("bytes")) << "bytes";
    QTest::newRow("keep other") << "Keep" << Entry(QStringLiteral("Pixels")) << "bytes";
}

void TestSettingsStore::windowChoices()
{
    QFETCH(QString, key);
    QFETCH(Entry, stored);
    QFETCH(QString, expected);
    if (stored)
        plant(ownFile(), key, *stored);
    SettingsStore store(m_dir);
    const QString read =
        key == QStringLiteral("Keep") ? store.keepRule() : QString::number(int(store.planFirst()));
    QCOMPARE(read, expected);
}

void TestSettingsStore::windowChoiceKeepsTheOtherEntries()
{
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/photos"));
    plant(ownFile(), QStringLiteral("Other"), QStringLiteral("1"));
    SettingsStore store(m_dir);
    QVERIFY(store.setPlanFirst(true));
    QVERIFY(store.setKeepRule(QStringLiteral("pixels")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Plan First")), Entry(QStringLiteral("1")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Keep")), Entry(QStringLiteral("pixels")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(QStringLiteral("/photos")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("1")));
    // And the close's entries keep them.
    QVERIFY(store.save(QStringLiteral("/elsewhere"), 0));
    QVERIFY(SettingsStore(m_dir).planFirst());
}

// Files written by hand or by a program without QSettings, following the
// rules docs/settings.md gives for the sibling program.
void TestSettingsStore::handWrittenFiles_data()
{
    QTest::addColumn<QByteArray>("tovix");
    QTest::addColumn<QByteArray>("pellam");
    QTest::addColumn<QString>("expectedFolder");

    const QByteArray pending = "[Setting]\nOther=1\nObject%20Folder=/own\n";
    QTest::newRow("key with a plain space")
        << pending << QByteArray("[Setting]\nShift Folder=/srv/写真\n")
        << QStringLiteral("/srv/写真");
    QTest::newRow("key with %20") << pending << QByteArray("[Setting]\nShift%20Folder=/srv/a\n")
                                  << QStringLiteral("/srv/a");
    QTest::newRow("CRLF, BOM and spaces around =")
        << QByteArray("\xEF\xBB\xBF[Setting]\r\nOther = 1\r\n")
        << QByteArray("\xEF\xBB\xBF[Setting]\r\nShift Folder = /srv/a b \r\n")
        << QStringLiteral("/srv/a b");
    QTest::newRow("quoted keeps spaces, commas and semicolons")
        << pending << QByteArray("[Setting]\nShift Folder=\"  /srv/a, b; c  \"\n")
        << QStringLiteral("  /srv/a, b; c  ");
    QTest::newRow("escaped backslash and quote")
        << pending << QByteArray("[Setting]\nShift Folder=\"C:\\\\a\\\"b\"\n")
        << QStringLiteral("C:\\a\"b");
    QTest::newRow("doubled @") << pending << QByteArray("[Setting]\nShift Folder=@@srv\n")
                               << QStringLiteral("@srv");
    QTest::newRow("semicolon starts a comment")
        << pending << QByteArray("[Setting]\nShift Folder=/srv/a ; note\n")
        << QStringLiteral("/srv/a");
    // Unquoted commas make QSettings read a list; the parts are joined again.
    QTest::newRow("unquoted comma")
        << pending << QByteArray("[Setting]\nShift Folder=/srv/2024,05\n")
        << QStringLiteral("/srv/2024,05");
    QTest::newRow("marker 0 with comment is idle")
        << QByteArray("[Setting]\nOther=0 ; reset\nObject%20Folder=/own\n")
        << QByteArray("[Setting]\nShift Folder=/srv/a\n") << QStringLiteral("/own");
    QTest::newRow("marker as @Invalid() is pending")
        << QByteArray("[Setting]\nOther=@Invalid()\n")
        << QByteArray("[Setting]\nShift Folder=/srv/a\n") << QStringLiteral("/srv/a");
    // Section names are compared exactly.
    QTest::newRow("other section is not read")
        << pending << QByteArray("[setting]\nShift Folder=/srv/a\n") << QString();
}

void TestSettingsStore::handWrittenFiles()
{
    QFETCH(QByteArray, tovix);
    QFETCH(QByteArray, pellam);
    QFETCH(QString, expectedFolder);
    writeRaw(ownFile(), tovix);
    writeRaw(siblingFile(), pellam);
    QCOMPARE(SettingsStore(m_dir).load().objectFolder, expectedFolder);
}

void TestSettingsStore::unreadableStoreGivesDefaults_data()
{
    QTest::addColumn<QString>("blocker"); // relative to the store folder
    QTest::newRow("store folder is a file") << QString();
    QTest::newRow("Tovix.ini is a folder") << QStringLiteral("/Tovix.ini");
}

void TestSettingsStore::unreadableStoreGivesDefaults()
{
    QFETCH(QString, blocker);
    if (blocker.isEmpty()) {
        writeRaw(m_dir, "not a folder");
    } else {
        QVERIFY(QDir().mkpath(m_dir + blocker));
        plant(siblingFile(), QStringLiteral("Shift Folder"), QStringLiteral("/srv/a"));
    }
    SettingsStore store(m_dir);
    const StoredSettings loaded = store.load();
    QCOMPARE(loaded.objectFolder, QString());
    QCOMPARE(loaded.itti, 0);
}

void TestSettingsStore::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("leftInStore");
    // Permissions do not stop root, so the store's path is blocked instead.
    QTest::newRow("store folder is a file") << "folder-file"
                                            << "フォルダではありません" << QStringList();
    QTest::newRow("store under a file") << "parent-file"
                                        << "作成できません" << QStringList();
    QTest::newRow("Tovix.ini is a folder") << "file-folder"
                                           << "同じ名前のフォルダ" << QStringList{"Tovix.ini"};
    // QSettings would wait for this lock for ever.
    QTest::newRow("lock cannot be taken") << "lock-folder"
                                          << "ロックファイル" << QStringList{"Tovix.ini.lock"};
}

void TestSettingsStore::failedWriteIsReported()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QFETCH(QStringList, leftInStore);

    QString directory = m_dir;
    if (setup == QLatin1String("folder-file")) {
        writeRaw(m_dir, "x");
    } else if (setup == QLatin1String("parent-file")) {
        writeRaw(m_dir, "x");
        directory = m_dir + QStringLiteral("/deeper");
    } else if (setup == QLatin1String("file-folder")) {
        QVERIFY(QDir().mkpath(ownFile()));
    } else if (setup == QLatin1String("lock-folder")) {
        QVERIFY(QDir().mkpath(ownFile() + QStringLiteral(".lock")));
    }

    SettingsStore store(directory);
    QVERIFY(!store.save(QStringLiteral("/tmp/x"), 1));
    // A headline, the file and a reason.
    const QStringList lines = store.errorText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("設定ファイルに書き込めませんでした。"));
    QCOMPARE(lines.at(1), QDir::toNativeSeparators(directory + QStringLiteral("/Tovix.ini")));
    QVERIFY2(lines.at(2).contains(reason), qPrintable(lines.at(2)));
    // No temporary or lock file is left behind.
    if (QFileInfo(m_dir).isDir())
        QCOMPARE(entriesOf(m_dir), leftInStore);

    // A hand-over at load that cannot reset the marker still hands over,
    // without a message; the marker stays pending.
    if (setup == QLatin1String("lock-folder")) {
        writeRaw(ownFile(), "[Setting]\nOther=1\n");
        plant(siblingFile(), QStringLiteral("Shift Folder"), QStringLiteral("/srv/a"));
        QCOMPARE(store.load().objectFolder, QStringLiteral("/srv/a"));
        QVERIFY(!store.errorText().isEmpty());
        QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("1")));
    }

    // Once the path is clear, the next save goes through.
    if (setup == QLatin1String("file-folder")) {
        QVERIFY(QDir(ownFile()).removeRecursively());
        QVERIFY(store.save(QStringLiteral("/tmp/x"), 1));
        QCOMPARE(store.errorText(), QString());
        QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")),
                 Entry(QStringLiteral("/tmp/x")));
    }
}

// A file whose content does not read as settings (a damaged line, a text
// file the name links to) is never rewritten: the save says so and leaves
// every byte, and a symbolic link stays a link.
void TestSettingsStore::contentThatIsNoSettingsIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("linked"); // Tovix.ini is a link to a file of that content
    QTest::newRow("an unclosed section")
        << QByteArray("[Setting]\nItti=1\nObject%20Folder=/kept\n[broken\nOther=0\n") << false;
    QTest::newRow("a line without =")
        << QByteArray("[Setting]\nItti=1\nadded by hand while open\n") << false;
    QTest::newRow("a link to a text file")
        << QByteArray("Dear diary,\ntoday no equals sign.\n") << true;
    // Too large to be read: what it is cannot be told, and it may be any
    // file of the user's.
    QTest::newRow("a link to a file too large for settings")
        << paddedTo("[Setting]\nItti=1\n", 2 * 1024 * 1024) << true;
}

void TestSettingsStore::contentThatIsNoSettingsIsLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, linked);
    const QString text = m_temp->filePath(QStringLiteral("notes.txt"));
    if (linked) {
        writeRaw(text, content);
        QVERIFY(QDir().mkpath(m_dir));
        QVERIFY(QFile::link(QStringLiteral("../notes.txt"), ownFile()));
    } else {
        writeRaw(ownFile(), content);
    }
    const QString holder = linked ? text : ownFile();
    SettingsStore store(m_dir);
    store.load();

    QVERIFY(!store.save(QStringLiteral("/new"), 2));
    const QStringList lines = store.errorText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(1), QDir::toNativeSeparators(ownFile()));
    QVERIFY2(lines.at(2).contains(QStringLiteral("書き換えずにそのまま残しました")),
             qPrintable(lines.at(2)));
    QCOMPARE(contents(holder), content);
    QCOMPARE(QFileInfo(ownFile()).isSymLink(), linked);
    QCOMPARE(entriesOf(m_dir), QStringList{QStringLiteral("Tovix.ini")});
}

// A Tovix.ini that is a symbolic link (a dotfile manager's) is written
// through to the file it names, with its permissions; the link stays.
void TestSettingsStore::linkedFileIsWrittenThrough()
{
    const QString dotfiles = m_temp->filePath(QStringLiteral("dotfiles"));
    const QString real = dotfiles + QStringLiteral("/Tovix.ini");
    writeRaw(real, "[Setting]\nOther=0\nItti=0\n");
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QDir().mkpath(m_dir));
    QVERIFY(QFile::link(QStringLiteral("../dotfiles/Tovix.ini"), ownFile()));

    SettingsStore store(m_dir);
    QVERIFY2(store.save(QStringLiteral("/photos"), 1), qPrintable(store.errorText()));
    QVERIFY(QFileInfo(ownFile()).isSymLink());
    QCOMPARE(QFileInfo(ownFile()).symLinkTarget(), real);
    QCOMPARE(entry(real, QStringLiteral("Object Folder")), Entry(QStringLiteral("/photos")));
    QCOMPARE(entry(real, QStringLiteral("Itti")), Entry(QStringLiteral("1")));
    QCOMPARE(entry(real, QStringLiteral("Other")), Entry(QStringLiteral("0")));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(entriesOf(dotfiles), QStringList{QStringLiteral("Tovix.ini")});
    QCOMPARE(entriesOf(m_dir), QStringList{QStringLiteral("Tovix.ini")});
}

void TestSettingsStore::fileTooLargeForSettings_data()
{
    QTest::addColumn<QString>("file"); // the padded one
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("read");
    const qsizetype limit = 1024 * 1024;
    QTest::newRow("Tovix.ini at the limit") << QStringLiteral("Tovix.ini") << limit << true;
    QTest::newRow("Tovix.ini a byte past it") << QStringLiteral("Tovix.ini") << limit + 1 << false;
    QTest::newRow("Tovix.ini of 100 MB")
        << QStringLiteral("Tovix.ini") << qsizetype(100) * limit << false;
    QTest::newRow("Pellam.ini at the limit") << QStringLiteral("Pellam.ini") << limit << true;
    QTest::newRow("Pellam.ini a byte past it")
        << QStringLiteral("Pellam.ini") << limit + 1 << false;
}

// A file past 1 MB is no settings file: it reads as empty, as one that
// cannot be read does, and the save replaces it by the two entries alone.
// The hand-over works again from there.
void TestSettingsStore::fileTooLargeForSettings()
{
    QFETCH(QString, file);
    QFETCH(qsizetype, size);
    QFETCH(bool, read);
    const QByteArray own = "[Setting]\nOther=1\nItti=1\nObject%20Folder=/own\n";
    const QByteArray sibling = "[Setting]\nShift%20Folder=/handed\n";
    const bool padOwn = file == QStringLiteral("Tovix.ini");
    writeRaw(ownFile(), padOwn ? paddedTo(own, size) : own);
    writeRaw(siblingFile(), padOwn ? sibling : paddedTo(sibling, size));
    QCOMPARE(QFileInfo(m_dir + '/' + file).size(), size);

    SettingsStore store(m_dir);
    const StoredSettings loaded = store.load();
    if (padOwn) {
        // Unread, its marker asks for nothing and the file is not touched.
        QCOMPARE(loaded.objectFolder, read ? QStringLiteral("/handed") : QString());
        QCOMPARE(loaded.itti, read ? 1 : 0);
        if (read)
            QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("0")));
        else
            QCOMPARE(QFileInfo(ownFile()).size(), size);
    } else {
        QCOMPARE(loaded.objectFolder, read ? QStringLiteral("/handed") : QString());
        QCOMPARE(loaded.itti, 1);
        QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("0")));
    }
    QCOMPARE(store.errorText(), QString());

    QVERIFY2(store.save(QStringLiteral("/saved"), 2), qPrintable(store.errorText()));
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(QStringLiteral("/saved")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Itti")), Entry(QStringLiteral("2")));
    if (padOwn && !read)
        QCOMPARE(contents(ownFile()), QByteArray("[Setting]\nItti=2\nObject%20Folder=/saved\n"));
    QCOMPARE(entriesOf(m_dir),
             (QStringList{QStringLiteral("Pellam.ini"), QStringLiteral("Tovix.ini")}));

    if (padOwn && read)
        return; // the file saved is a little past the limit now
    writeRaw(siblingFile(), sibling);
    plant(ownFile(), QStringLiteral("Other"), QStringLiteral("1"));
    QCOMPARE(SettingsStore(m_dir).load().objectFolder, QStringLiteral("/handed"));
}

// Another program holds the file's lock and does not let go: the save gives
// up while that program still holds it, and the file is as it was.
void TestSettingsStore::heldLockIsGivenUp()
{
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/before"));
    const QByteArray before = contents(ownFile());
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), m_dir});
    QVERIFY(holder.waitForReadyRead(30000)); // it says when it holds the lock

    SettingsStore store(m_dir);
    QVERIFY(!store.save(QStringLiteral("/after"), 1));
    QCOMPARE(holder.state(), QProcess::Running);
    QVERIFY2(store.errorText().contains(QStringLiteral("待てませんでした")),
             qPrintable(store.errorText()));
    QCOMPARE(contents(ownFile()), before);
    holder.kill();
    holder.waitForFinished();
}

// Another program sets the marker while this one runs; the save at close
// rewrites the file but keeps the marker.
void TestSettingsStore::keepsMarkerSetByAnotherProgram()
{
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/before"));
    SettingsStore store(m_dir);
    QCOMPARE(store.load().objectFolder, QStringLiteral("/before"));

    QProcess other;
    other.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--mark"), m_dir, QStringLiteral("1")});
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), 0);

    QVERIFY(store.save(QStringLiteral("/after"), 1));
    QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("1")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(QStringLiteral("/after")));
}

// Two copies of the program save long values at the same time while a
// reader looks at the file: every look finds one whole file.
void TestSettingsStore::twoProgramsWritingAtOnce()
{
    plant(ownFile(), QStringLiteral("Other"), QStringLiteral("0"));
    QVERIFY(SettingsStore(m_dir).save(longValue(QLatin1Char('A')), 1));

    const QByteArray lineA = "Object%20Folder=" + longValue(QLatin1Char('A')).toLatin1() + '\n';
    const QByteArray lineB = "Object%20Folder=" + longValue(QLatin1Char('B')).toLatin1() + '\n';
    QProcess writerA;
    QProcess writerB;
    writerA.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--save"), m_dir, QStringLiteral("A"), QStringLiteral("40")});
    writerB.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--save"), m_dir, QStringLiteral("B"), QStringLiteral("40")});
    QVERIFY(writerA.waitForStarted());
    QVERIFY(writerB.waitForStarted());

    int looks = 0;
    while (writerA.state() != QProcess::NotRunning || writerB.state() != QProcess::NotRunning) {
        const QByteArray now = contents(ownFile());
        QVERIFY2(now.contains(lineA) || now.contains(lineB),
                 qPrintable(QStringLiteral("torn file of %1 bytes").arg(now.size())));
        QVERIFY2(now.contains("Other=0\n"), "marker lost");
        QVERIFY2(now.endsWith('\n'), "file cut short");
        ++looks;
        writerA.waitForFinished(1);
        writerB.waitForFinished(1);
    }
    QCOMPARE(writerA.exitCode(), 0);
    QCOMPARE(writerB.exitCode(), 0);
    QVERIFY(looks > 0);
    QCOMPARE(entriesOf(m_dir), QStringList{QStringLiteral("Tovix.ini")});
}

void TestSettingsStore::defaultDirectoryIsUnderConfigHome_data()
{
    QTest::addColumn<QByteArray>("configHome"); // "-" leaves it unset
    QTest::addColumn<QString>("expectedBase");  // "~" stands for the home folder
    QTest::newRow("unset") << QByteArray("-") << QStringLiteral("~/.config");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("~/.config");
    QTest::newRow("absolute") << QByteArray("/srv/conf") << QStringLiteral("/srv/conf");
    // The XDG base-directory rules: a relative path is invalid and ignored.
    QTest::newRow("relative") << QByteArray("conf") << QStringLiteral("~/.config");
    QTest::newRow("dot-relative") << QByteArray("./conf") << QStringLiteral("~/.config");
}

void TestSettingsStore::defaultDirectoryIsUnderConfigHome()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expectedBase);
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_CONFIG_HOME", saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    if (configHome == "-")
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    expectedBase.replace(QLatin1Char('~'), QDir::homePath());
    QCOMPARE(SettingsStore::defaultDirectory(), expectedBase + QStringLiteral("/SharedSettings"));
    QCOMPARE(SettingsStore().filePath(QStringLiteral("Pellam")),
             expectedBase + QStringLiteral("/SharedSettings/Pellam.ini"));
}

// The test binary doubles as the other program in the concurrency tests.
static int runAsOtherProgram(const QStringList &args)
{
    const QString directory = args.value(2);
    if (args.value(1) == QLatin1String("--hold")) {
        QLockFile lock(directory + QStringLiteral("/Tovix.ini.lock"));
        if (!lock.lock())
            return 1;
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        QThread::sleep(60); // until the test ends it
        return 0;
    }
    if (args.value(1) == QLatin1String("--mark")) {
        QSettings settings(directory + QStringLiteral("/Tovix.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Setting/Other"), args.value(3));
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    const QString value = longValue(args.value(3).at(0));
    SettingsStore store(directory);
    // A save gives up after three seconds of another program holding the
    // lock, which a loaded machine under the sanitizers can take; each save
    // still has to land within a few tries.
    for (int i = 0; i < args.value(4).toInt(); ++i) {
        int tries = 0;
        while (!store.save(value, 1))
            if (++tries == 5)
                return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 &&
        (args.at(1) == QLatin1String("--mark") || args.at(1) == QLatin1String("--save") ||
         args.at(1) == QLatin1String("--hold")))
        return runAsOtherProgram(args);
    TestSettingsStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsstore.moc"
