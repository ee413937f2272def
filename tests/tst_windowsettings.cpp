// SPDX-License-Identifier: GPL-3.0-or-later
// The window with its settings: what a start shows and writes, what a close
// stores, a store that cannot be written, and the folder dialog driven the
// way a user answers it. The store lives in a temporary folder.

#include "tests/support/expectedtexts.h"
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/windowprobe.h"
#include "window/folderchooser.h"
#include "window/form1.h"
#include "window/settingsstore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using namespace tovix;

using WindowProbe::control;

namespace {

using Entry = std::optional<QString>;

// Goes to the settings file rather than to the form. A missing key gives nullopt, which differs
// from a stored empty string: firstStart() expects an empty Object Folder but no Other at all.
Entry entry(const QString &file, const QString &key)
{
    const QSettings settings(file, QSettings::IniFormat);
    const QString full = QStringLiteral("Setting/") + key;
    if (!settings.contains(full))
        return std::nullopt;
    return settings.value(full).toString();
}

// sync() writes the value out at once and status() is read after it, so a store that could not be
// prepared shows up here rather than as an odd window state later.
void plant(const QString &file, const QString &key, const QString &value)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Setting/") + key, value);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void showAndWait(Form1 &form)
{
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

// Enters text into the folder field as an input method commits it, which
// also works for Japanese text that key clicks cannot type.
void enterFolder(Form1 &form, const QString &text)
{
    auto *field = control<QLineEdit>(form, QStringLiteral("Text1"));
    field->setFocus();
    // insert() replaces the selection, so selecting everything first drops the old text.
    field->selectAll();
    field->insert(text);
}

// Closes the window with its End button, as the user would.
void clickEnd(Form1 &form)
{
    QTest::mouseClick(control<QPushButton>(form, QStringLiteral("CmdEnd")), Qt::LeftButton);
}

// Opens the window's menu as the Menu key does, and triggers the item of
// that text in it; the items it showed, each with its check state.
QStringList pickFromMenu(Form1 &form, const QString &item)
{
    QStringList shown;
    QTimer::singleShot(0, &form, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *picked = nullptr;
        for (QAction *action : menu->actions()) {
            shown << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
            if (action->text() == item)
                picked = action;
        }
        menu->close();
        if (picked)
            picked->trigger();
    });
    QWidget *start = control<QWidget>(form, QStringLiteral("CmdStart"));
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              start->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(start, &menuKey);
    return shown;
}

// How the folder dialog looked when it came up.
struct DialogSeen
{
    QString title;
    QWidget *parent = nullptr;
    bool modal = false;
    QString directory;
    QStringList selected;
    bool stillOpenAfterAnswer = false;
};

// Waits for the folder dialog to come up, notes how it looks, then answers it.
class DialogAnswerer : public QObject
{
public:
    // Has to be created before the click that opens the dialog: that click does not return while
    // the dialog is open, so the timer, served by the dialog's event loop, is what reaches it.
    explicit DialogAnswerer(std::function<void(QFileDialog &)> answer) : m_answer(std::move(answer))
    {
        connect(&m_poll, &QTimer::timeout, this, &DialogAnswerer::poll);
        m_poll.start(5);
    }
    std::optional<DialogSeen> seen;

private:
    void poll()
    {
        // No modal widget, or one of another kind, gives null, and the next tick in 5 ms tries
        // again.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped first, so that one dialog gets one answer even if events are processed while
        // answering.
        m_poll.stop();
        DialogSeen look;
        // The look is copied before the answer, which may change the directory and the selection.
        look.title = dialog->windowTitle();
        look.parent = dialog->parentWidget();
        look.modal = dialog->isModal();
        look.directory = dialog->directory().absolutePath();
        look.selected = dialog->selectedFiles();
        m_answer(*dialog);
        look.stillOpenAfterAnswer = dialog->isVisible();
        // Without this the click that opened the dialog would not return and the test would hang.
        if (look.stillOpenAfterAnswer)
            dialog->reject();
        // Set last, so an empty seen means no dialog was found and answered.
        seen = look;
    }

    std::function<void(QFileDialog &)> m_answer;
    QTimer m_poll;
};

// buttonBox is an object name inside Qt's own file dialog, so this needs the widget dialog, not a
// native one. The button is looked up by its standard role, since its label depends on mode and
// language.
QPushButton *chooseButton(QFileDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Open);
}

QPushButton *cancelButton(QFileDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Cancel);
}

} // namespace

class TestWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void firstStart_data();
    void firstStart();
    void switchThroughRestart_data();
    void switchThroughRestart();
    void handOverThroughRestart();
    void formatsChoiceThroughRestart();
    void unwritableStoreStillCloses_data();
    void unwritableStoreStillCloses();
    void chooser_data();
    void chooser();

private:
    QString ownFile() const { return m_store + QStringLiteral("/Tovix.ini"); }

    std::optional<QTemporaryDir> m_temp;
    QString m_store;
};

// QTest calls this before each test function and each of its data rows; emplace() also removes the
// previous folder from disk. The store path is only named here, not created, since firstStart()
// and chooser() check that it stays absent until the close.
void TestWindowSettings::init()
{
    m_temp.emplace();
    QVERIFY(m_temp->isValid());
    m_store = m_temp->filePath(QStringLiteral("store"));
}

void TestWindowSettings::firstStart_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("storedItti");
    QTest::newRow("closed untouched") << QString() << false << "0";
    // The folder does not exist and its name ends in a space, so the row shows that the text is
    // stored unchecked and untrimmed.
    QTest::newRow("typed and ticked") << QStringLiteral("/no/such/フォルダ ") << true << "1";
}

void TestWindowSettings::firstStart()
{
    QFETCH(QString, typed);
    QFETCH(bool, tick);
    QFETCH(QString, storedItti);

    Form1 form{SettingsStore(m_store)};
    showAndWait(form);
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Text1"))->text(), QString());
    QCOMPARE(control<QCheckBox>(form, QStringLiteral("ChkItti"))->checkState(), Qt::Unchecked);
    // Nothing is written at load, not even the folder.
    QVERIFY(!QFileInfo::exists(m_store));

    if (!typed.isEmpty())
        enterFolder(form, typed);
    // The click aims near the left edge, at the box itself; the default target is the widget's
    // centre, which can lie past the part of a wide check box that reacts.
    if (tick)
        QTest::mouseClick(control<QCheckBox>(form, QStringLiteral("ChkItti")), Qt::LeftButton, {},
                          QPoint(6, 8));
    // Nor while the window is open.
    QVERIFY(!QFileInfo::exists(m_store));

    clickEnd(form);
    QVERIFY(!form.isVisible());
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(typed));
    QCOMPARE(entry(ownFile(), QStringLiteral("Itti")), Entry(storedItti));
    QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry());
}

void TestWindowSettings::switchThroughRestart_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<Qt::CheckState>("shown");
    // The stored numbers are not Qt::CheckState values: Checked is 2 and PartiallyChecked is 1
    // there, so a plain cast would swap the ticked and greyed rows.
    QTest::newRow("0 unticked") << "0" << Qt::Unchecked;
    QTest::newRow("1 ticked") << "1" << Qt::Checked;
    QTest::newRow("2 greyed") << "2" << Qt::PartiallyChecked;
}

// Each stored value comes up, is written back unchanged by a close that does
// not touch the switch, and comes up again; the scroll bars are not kept.
void TestWindowSettings::switchThroughRestart()
{
    QFETCH(QString, stored);
    QFETCH(Qt::CheckState, shown);
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/kept"));
    plant(ownFile(), QStringLiteral("Itti"), stored);

    // The first pass starts from the planted file, the second from what the first close wrote.
    for (int start = 1; start <= 2; ++start) {
        Form1 form{SettingsStore(m_store)};
        showAndWait(form);
        QCOMPARE(control<QCheckBox>(form, QStringLiteral("ChkItti"))->checkState(), shown);
        QCOMPARE(WindowProbe::state(form), WindowProbe::idle(shown != Qt::Checked));
        QCOMPARE(control<QLineEdit>(form, QStringLiteral("Text1"))->text(),
                 QStringLiteral("/kept"));
        // In the unticked and greyed rows the second pass would read 3, 99 and 20 here if the
        // close had stored the bars.
        QCOMPARE(control<QScrollBar>(form, QStringLiteral("ScrIro"))->value(), 30);
        QCOMPARE(control<QScrollBar>(form, QStringLiteral("ScrHantei"))->value(), 80);
        QCOMPARE(control<QScrollBar>(form, QStringLiteral("ScrSeido"))->value(), 10);

        if (shown != Qt::Checked) {
            control<QScrollBar>(form, QStringLiteral("ScrIro"))->setValue(3);
            control<QScrollBar>(form, QStringLiteral("ScrHantei"))->setValue(99);
            control<QScrollBar>(form, QStringLiteral("ScrSeido"))->setValue(20);
        }
        clickEnd(form);
        QVERIFY(!form.isVisible());
        QCOMPARE(entry(ownFile(), QStringLiteral("Itti")), Entry(stored));
        QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(QStringLiteral("/kept")));
    }
}

// A folder handed over by Pellam is shown, the marker is reset as the window
// loads, and the folder becomes the program's own at close.
void TestWindowSettings::handOverThroughRestart()
{
    const QString pellam = m_store + QStringLiteral("/Pellam.ini");
    plant(ownFile(), QStringLiteral("Object Folder"), QStringLiteral("/own"));
    plant(ownFile(), QStringLiteral("Other"), QStringLiteral("1"));
    plant(pellam, QStringLiteral("Shift Folder"), QStringLiteral("/srv/受け渡し"));
    // Kept as raw bytes, so even a rewrite with equal values but other formatting would be
    // noticed.
    const QByteArray pellamBefore = contents(pellam);

    {
        Form1 form{SettingsStore(m_store)};
        // Read before show(): building the form has already turned the marker from 1 to 0, while
        // Object Folder stays /own until the close, although the field shows the other folder.
        QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("0")));
        QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(QStringLiteral("/own")));
        showAndWait(form);
        QCOMPARE(control<QLineEdit>(form, QStringLiteral("Text1"))->text(),
                 QStringLiteral("/srv/受け渡し"));
        clickEnd(form);
    }
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")),
             Entry(QStringLiteral("/srv/受け渡し")));
    QCOMPARE(entry(ownFile(), QStringLiteral("Other")), Entry(QStringLiteral("0")));
    QCOMPARE(contents(pellam), pellamBefore);

    // The marker is 0 by now, so a newer Shift Folder is ignored and the window shows its own
    // stored folder, the one taken over at the first close.
    plant(pellam, QStringLiteral("Shift Folder"), QStringLiteral("/srv/later"));
    Form1 next{SettingsStore(m_store)};
    QCOMPARE(control<QLineEdit>(next, QStringLiteral("Text1"))->text(),
             QStringLiteral("/srv/受け渡し"));
}

// The menu's 「PNG・WebP・TIFF・HEIC も調べる」: off, the file holds only the
// two entries of today; on, a run lists and judges a PNG too, and the choice
// comes up again after a restart, until it is turned off.
void TestWindowSettings::formatsChoiceThroughRestart()
{
    const QString choice = QStringLiteral("PNG・WebP・TIFF・HEIC も調べる");
    QTemporaryDir pictures;
    const QImage picture = Fixtures::pattern(31);
    QVERIFY(Fixtures::writeFile(QFile::encodeName(pictures.filePath(QStringLiteral("a.jpg"))),
                                Fixtures::padTo(Fixtures::encode(picture, "jpeg"), 1 << 20)));
    QVERIFY(Fixtures::writeFile(QFile::encodeName(pictures.filePath(QStringLiteral("b.png"))),
                                Fixtures::encode(picture, "png")));
    const QString mark = QStringLiteral(" [x]");
    for (const bool on : {true, true, false}) {
        Form1 form{SettingsStore(m_store)};
        showAndWait(form);
        const bool wasOn = entry(ownFile(), QStringLiteral("More Formats")) == Entry("1");
        const QStringList shown = pickFromMenu(form, on == wasOn ? QString() : choice);
        QCOMPARE(shown.value(1), choice + (wasOn ? mark : QString()));
        enterFolder(form, pictures.path());
        MessageBoxWatcher boxes;
        QTest::mouseClick(control<QPushButton>(form, QStringLiteral("CmdStart")), Qt::LeftButton);
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().first().startsWith(on ? ExpectedTexts::summaryHead(2, 1, 0)
                                                     : ExpectedTexts::summaryHead(1, 0, 0)),
                 qPrintable(boxes.texts().first()));
        clickEnd(form);
        QVERIFY(!form.isVisible());
        QCOMPARE(entry(ownFile(), QStringLiteral("More Formats")), on ? Entry("1") : Entry());
        // The PNG, moved as the smaller copy, goes back for the next start.
        const QString held = pictures.filePath(QStringLiteral("Tovix_Temp/b.png"));
        if (QFile::exists(held))
            QVERIFY(QFile::rename(held, pictures.filePath(QStringLiteral("b.png"))));
    }
}

void TestWindowSettings::unwritableStoreStillCloses_data()
{
    QTest::addColumn<bool>("folderIsFile");
    // Blocked paths, since permissions do not stop root.
    QTest::newRow("store folder is a file") << true;
    QTest::newRow("Tovix.ini is a folder") << false;
}

void TestWindowSettings::unwritableStoreStillCloses()
{
    QFETCH(bool, folderIsFile);
    if (folderIsFile) {
        // Opening for writing creates an empty file, so no folder can be made at that path.
        QFile blocker(m_store);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(ownFile()));
    }

    // Created before the form, so that a message box during loading would be counted as well.
    MessageBoxWatcher watcher;
    Form1 form{SettingsStore(m_store)};
    showAndWait(form);
    // The defaults, and no message at load.
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Text1"))->text(), QString());
    QCOMPARE(control<QCheckBox>(form, QStringLiteral("ChkItti"))->checkState(), Qt::Unchecked);
    QCOMPARE(watcher.boxes.size(), 0);

    WindowProbe::typeFolder(form, QStringLiteral("/tmp/x"));
    clickEnd(form);
    QVERIFY(!form.isVisible());
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes.at(0).icon, QMessageBox::Critical);
    QVERIFY(watcher.boxes.at(0).modal);
    // The text has to name the file that failed, in the platform's separators; the second argument
    // prints the real text on failure.
    QVERIFY2(watcher.boxes.at(0).text.contains(QDir::toNativeSeparators(ownFile())),
             qPrintable(watcher.boxes.at(0).text));
}

void TestWindowSettings::chooser_data()
{
    QTest::addColumn<QString>("before"); // the text of Text1 when 参照 is clicked
    // choose, type or cancel; chooser() takes any other word as Escape.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("folder"); // relative to the temporary folder, or absolute
    QTest::addColumn<bool>("replaces");

    QTest::newRow("choose into empty field") << QString() << "choose"
                                             << "photos" << true;
    QTest::newRow("choose replaces typed text") << QStringLiteral("/typed/elsewhere/") << "choose"
                                                << "photos" << true;
    QTest::newRow("choose folder with spaces and Japanese")
        << QString() << "choose" << QStringLiteral(" 写真 ﾌｫﾙﾀﾞ, #1 ") << true;
    QTest::newRow("choose the root") << QStringLiteral("/typed") << "choose"
                                     << "/" << true;
    QTest::newRow("type the path") << QString() << "type"
                                   << "photos" << true;
    QTest::newRow("type the root") << QString() << "type"
                                   << "/" << true;
    QTest::newRow("cancel keeps empty field") << QString() << "cancel"
                                              << "photos" << false;
    // The text holds outer spaces and one backslash, which neither the cancelled dialog nor the
    // close may tidy.
    QTest::newRow("cancel keeps typed text") << QStringLiteral("  typed \\ text ") << "cancel"
                                             << "photos" << false;
    QTest::newRow("Escape keeps the field") << QStringLiteral("/typed") << "escape"
                                            << "photos" << false;
    // Only folders can be confirmed: a file or a missing path keeps the dialog open.
    QTest::newRow("a file cannot be confirmed") << QStringLiteral("/typed") << "type"
                                                << "photos/a.jpg" << false;
}

void TestWindowSettings::chooser()
{
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(QString, folder);
    QFETCH(bool, replaces);

    // Leaves / as the root itself, and turns photos/a.jpg into a path below the temporary folder.
    const QString path = folder.startsWith(QLatin1Char('/')) ? folder : m_temp->filePath(folder);
    QVERIFY(QDir().mkpath(m_temp->filePath(QStringLiteral("photos"))));
    QVERIFY(QDir().mkpath(m_temp->filePath(QStringLiteral(" 写真 ﾌｫﾙﾀﾞ, #1 "))));
    QFile picture(m_temp->filePath(QStringLiteral("photos/a.jpg")));
    QVERIFY(picture.open(QIODevice::WriteOnly));

    // The field names a real folder, which the dialog must not open at.
    QString field = before;
    // Applies to the choose rows with an empty before; the type and cancel rows really start from
    // an empty field.
    if (field.isEmpty() && answer == QLatin1String("choose"))
        field = m_temp->filePath(QStringLiteral("photos"));
    Form1 form{SettingsStore(m_store)};
    showAndWait(form);
    auto *text1 = control<QLineEdit>(form, QStringLiteral("Text1"));
    text1->setText(field);

    // Runs inside the CmdPath click further down, so it can use this function's locals by
    // reference.
    DialogAnswerer answerer([&](QFileDialog &dialog) {
        if (answer == QLatin1String("choose")) {
            // Moves the dialog to the folder and confirms with nothing picked in it, which returns
            // the folder itself.
            dialog.setDirectory(path);
            QTest::mouseClick(chooseButton(dialog), Qt::LeftButton);
        } else if (answer == QLatin1String("type")) {
            auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            name->setText(path);
            QTest::mouseClick(chooseButton(dialog), Qt::LeftButton);
        } else if (answer == QLatin1String("cancel")) {
            QTest::mouseClick(cancelButton(dialog), Qt::LeftButton);
        } else {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        }
    });
    QTest::mouseClick(control<QPushButton>(form, QStringLiteral("CmdPath")), Qt::LeftButton);

    QVERIFY(answerer.seen);
    QCOMPARE(answerer.seen->title, QStringLiteral("ﾌｫﾙﾀﾞを選択してください"));
    // The half-width ﾀﾞ is two characters, so ﾌｫﾙﾀﾞ counts 5 and を選択してください 9; a full-width フォルダ
    // would give 13.
    QCOMPARE(answerer.seen->title.size(), 14);
    QCOMPARE(answerer.seen->parent, &form);
    QVERIFY(answerer.seen->modal);
    // Opens at the home folder with nothing picked, whatever the field holds.
    QCOMPARE(answerer.seen->directory, QDir::homePath());
    // With nothing picked, a folder dialog reports its current directory as the selection, so the
    // list is not empty.
    QCOMPARE(answerer.seen->selected, QStringList{QDir::homePath()});
    // Of the type rows only photos/a.jpg does not replace, so it alone expects the dialog to stay
    // open.
    QCOMPARE(answerer.seen->stillOpenAfterAnswer,
             answer.startsWith(QLatin1String("type")) && !replaces);

    const QString expected = replaces ? path : field;
    QCOMPARE(text1->text(), expected);
    QCOMPARE(text1->text().size(), expected.size());
    // Picking writes nothing; the close does.
    QVERIFY(!QFileInfo::exists(m_store));
    clickEnd(form);
    // Holds for every row: the close stores the field's text whether or not the dialog changed it.
    QCOMPARE(entry(ownFile(), QStringLiteral("Object Folder")), Entry(expected));
}

QTEST_MAIN(TestWindowSettings)
#include "tst_windowsettings.moc"
