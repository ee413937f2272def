// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/windowprobe.h"
#include "window/folderchooser.h"
#include "window/form1.h"
#include "window/scanmessages.h"
#include "window/windowmessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRawFont>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using namespace tovix;

using WindowProbe::control;

namespace {

// A window whose settings live in a temporary folder.
struct Window
{
    // Must stay above the form: members are built in this order and the form's initializer needs
    // the path. They are destroyed in reverse, so the folder outlives the window that may still
    // write to it.
    QTemporaryDir dir;
    Form1 form{SettingsStore(dir.path())};
};

// Check boxes and push buttons both come through QAbstractButton. Widgets of other kinds, such as
// scroll bars and canvases, give an empty string, which layout() expects for them and
// fontShowsEveryText_data() skips.
QString shownText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *field = qobject_cast<QLineEdit *>(w))
        return field->text();
    return QString();
}

// Characters in the text that the font, with Qt's fallbacks, draws as the
// empty box; controls characters are not drawn at all and are left out.
QString missingGlyphs(const QString &text, const QFont &font)
{
    // Two passes add to the same string: the first asks the font about each character, the second
    // looks at the glyphs a layout picks. Empty means that neither found a gap.
    QString missing;
    const QFontMetrics metrics(font);
    // Going by UCS-4 keeps a surrogate pair together as one character instead of asking about its
    // halves.
    for (const char32_t c : text.toUcs4())
        if (c >= 0x20 && !metrics.inFontUcs4(c))
            missing += QString::fromUcs4(&c, 1);

    // What a paint would draw: the glyphs of each run, in the font chosen for it.
    QString printable = text;
    // Line breaks and tabs have no glyph of their own and could be reported as boxes, so spaces
    // take their place.
    printable.replace(QRegularExpression(QStringLiteral("[\\r\\n\\t]")), QStringLiteral(" "));
    QTextLayout layout(printable, font);
    layout.beginLayout();
    // The layout has glyph runs only once its lines exist. createLine() returns an invalid line
    // when the text is used up, which ends the loop.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    // Glyph index 0 is the font's glyph for a missing character. The report names the font of the
    // run, which may be a fallback and not the one passed in.
    for (const QGlyphRun &run : layout.glyphRuns())
        if (run.glyphIndexes().contains(0))
            missing += QStringLiteral(" [box in %1]").arg(run.rawFont().familyName());
    return missing;
}

// QScrollBar does not tell where its thumb is, so the style is asked with an option filled from
// the bar's current state. The rectangle is in the bar's own coordinates, as the mouse functions
// of QTest expect. The horizontal state is set without a check, so this is for horizontal bars
// only.
QRect handleRect(QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        bar);
}

} // namespace

// The tests drive a real window through key and mouse events and build a new one each time, with
// settings in a temporary folder, so none depends on what another left behind. Rows of
// layout_data() and scrollBarEnds_data() are named after controls, and the tests look the control
// up by that name: renaming a row changes what is tested.
class TestForm1 : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void windowFrame();
    void focusOrder();
    void scrollBarEnds_data();
    void scrollBarEnds();
    void draggedThumbUpdatesOnRelease();
    void switchGreysTheNineAndNothingElse();
    void storedSwitch_data();
    void storedSwitch();
    void greyedSwitchClickTicks();
    void fontShowsEveryText_data();
    void fontShowsEveryText();
    void glyphCheckSeesAMissingGlyph();
};

// Positions are in pixels from the window's top left corner, given as x, y, width and height.
void TestForm1::layout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment"); // horizontal, labels only
    QTest::addColumn<bool>("opaque");

    // A row that leaves out the text expects none. Alignment and opacity are compared for labels
    // only, so their defaults mean nothing on other controls.
    const auto row = [](const char *name, const char *kind, QRect geometry,
                        const QString &text = QString(), int alignment = 0, bool opaque = false) {
        QTest::newRow(name) << QString::fromLatin1(kind) << geometry << text << alignment << opaque;
    };
    const int left = Qt::AlignLeft;
    const int centre = Qt::AlignHCenter;
    // The class name needs its namespace, because QObject::inherits() compares with the full name
    // in the meta-object.
    row("Pic1Main", "tovix::CanvasWidget", {8, 8, 113, 113});
    row("Pic2Main", "tovix::CanvasWidget", {128, 8, 113, 113});
    row("Label4", "QLabel", {8, 128, 113, 17}, QString(), centre);
    row("Label5", "QLabel", {128, 128, 113, 17}, QString(), centre);
    row("Label1", "QLabel", {8, 144, 81, 17}, QStringLiteral("対象フォルダ"), left);
    row("Text1", "QLineEdit", {8, 160, 233, 18});
    row("CmdPath", "QPushButton", {176, 184, 65, 25}, QStringLiteral("参照"));
    row("ChkItti", "QCheckBox", {8, 192, 137, 17}, QStringLiteral("完全一致のみ"));
    row("Label2", "QLabel", {24, 216, 81, 17}, QStringLiteral("色揺らぎレベル"), left);
    // The read-outs Label7, Label8 and Label9 are the labels that fill their own background. Their
    // texts must agree with the initial values in scrollBarEnds_data().
    row("Label7", "QLabel", {112, 216, 41, 17}, QStringLiteral("30"), left, true);
    row("ScrIro", "QScrollBar", {24, 232, 137, 17});
    row("CmdStart", "QPushButton", {176, 240, 65, 25}, QStringLiteral("開始"));
    row("Label6", "QLabel", {24, 256, 57, 17}, QStringLiteral("判定レベル"), left);
    row("Label8", "QLabel", {112, 256, 41, 17}, QStringLiteral("80"), left, true);
    row("ScrHantei", "QScrollBar", {24, 272, 137, 17});
    row("CmdStop", "QPushButton", {176, 272, 65, 25}, QStringLiteral("中止"));
    row("Label3", "QLabel", {24, 296, 33, 17}, QStringLiteral("精度"), left);
    row("Label9", "QLabel", {112, 296, 41, 17}, QStringLiteral("10"), left, true);
    // The right column ends at 176 + 65 = 241 and this button at 304 + 25 = 329, both inside the
    // fixed 249 by 335 window. A moved or larger control has to keep within that size too.
    row("CmdEnd", "QPushButton", {176, 304, 65, 25}, QStringLiteral("終了"));
    row("ScrSeido", "QScrollBar", {24, 312, 137, 17});
}

void TestForm1::layout()
{
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(bool, opaque);

    Window w;
    // The row's name is the object name of the control.
    QWidget *c = control(w.form, QString::fromLatin1(QTest::currentDataTag()));
    // QVERIFY leaves the function on failure, so a missing control is reported here and never
    // dereferenced below.
    QVERIFY(c);
    // A subclass passes as well. On failure the message names the class that was found.
    QVERIFY2(c->inherits(kind.toLatin1()), c->metaObject()->className());
    // Being a direct child of the window makes geometry() relative to the window, which the
    // expected rectangles assume.
    QCOMPARE(c->parentWidget(), &w.form);
    QCOMPARE(c->geometry(), geometry);
    QCOMPARE(shownText(c), text);
    if (auto *label = qobject_cast<QLabel *>(c)) {
        // The mask drops the vertical part of the alignment, which is not checked.
        QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), alignment);
        // With automatic detection, a text that looks like markup would be rendered as such.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->autoFillBackground(), opaque);
    }
    // Both sides are booleans: CmdStop must be disabled in an idle window and each other control
    // in the table enabled.
    QCOMPARE(c->isEnabled(), c->objectName() != QLatin1String("CmdStop"));
}

void TestForm1::windowFrame()
{
    Window w;
    QCOMPARE(w.form.windowTitle(), QStringLiteral("Tovix"));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    QCOMPARE(w.form.minimumSize(), QSize(249, 335));
    QCOMPARE(w.form.maximumSize(), QSize(249, 335));
    const Qt::WindowFlags flags = w.form.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    const QPixmap icon = w.form.windowIcon().pixmap(32, 32);
    QCOMPARE(icon.size(), QSize(32, 32));
    // One size only: pixmap() can scale a larger picture down to 32 by 32, so the check above
    // would not notice a different source.
    QCOMPARE(w.form.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});

    // A path of any length fits into the folder field.
    auto *field = control<QLineEdit>(w.form, QStringLiteral("Text1"));
    // QLineEdit cuts text at 32767 characters unless its limit is raised. This path has 70001, so
    // a field left at the default would fail.
    const QString longPath = QStringLiteral("/") + QString(70000, QLatin1Char('x'));
    field->setText(longPath);
    QCOMPARE(field->text(), longPath);
}

void TestForm1::focusOrder()
{
    Window w;
    w.form.show();
    // Without an active window focusWidget() returns null, and the lines below dereference it.
    QApplication::setActiveWindow(&w.form);
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("CmdStart"));

    // Stop is disabled while idle, and labels and canvases take no focus.
    const QStringList expected = {"CmdEnd",   "CmdPath",   "Text1",    "ChkItti", "ScrIro",
                                  "ScrSeido", "ScrHantei", "CmdStart", "CmdEnd"};
    // Eight controls take the focus. The ninth Tab must lead back to CmdEnd, which shows that the
    // chain is closed. The order is not the one on screen: ScrSeido comes before ScrHantei
    // although it lies below it.
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The focus widget is asked for anew each time, since the key has to go to the control the
        // previous Tab reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

// The row's name is the scroll bar and the first column the label that shows its value.
void TestForm1::scrollBarEnds_data()
{
    QTest::addColumn<QString>("readOut");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("initial");
    QTest::newRow("ScrIro") << "Label7" << 0 << 50 << 30;
    QTest::newRow("ScrHantei") << "Label8" << 50 << 100 << 80;
    QTest::newRow("ScrSeido") << "Label9" << 1 << 20 << 10;
}

void TestForm1::scrollBarEnds()
{
    QFETCH(QString, readOut);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, initial);

    Window w;
    auto *bar = control<QScrollBar>(w.form, QString::fromLatin1(QTest::currentDataTag()));
    auto *label = control<QLabel>(w.form, readOut);
    QCOMPARE(bar->value(), initial);
    // The label must be right before any change of the bar, so it cannot depend on a value change
    // alone to be filled.
    QCOMPARE(label->text(), QString::number(initial));

    QTest::keyClick(bar, Qt::Key_End);
    QCOMPARE(label->text(), QString::number(maximum));
    // A step beyond the end must leave the value where it is; the same is tried at the other end
    // with Left.
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(bar->value(), maximum);
    QTest::keyClick(bar, Qt::Key_Home);
    QCOMPARE(label->text(), QString::number(minimum));
    QTest::keyClick(bar, Qt::Key_Left);
    QCOMPARE(bar->value(), minimum);
    QCOMPARE(label->text(), QString::number(minimum));

    // One step per key, towards the end the arrow points to.
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(label->text(), QString::number(minimum + 1));
    // A page is as small as a step. For ScrIro, the keys from Home on give 0, then 1 with Right, 2
    // with Page Down and 1 with Left.
    QTest::keyClick(bar, Qt::Key_PageDown);
    QCOMPARE(label->text(), QString::number(minimum + 2));
    QTest::keyClick(bar, Qt::Key_Left);
    QCOMPARE(label->text(), QString::number(minimum + 1));
}

// While the thumb is held, only the slider position moves; value and label follow when the button
// is let go.
void TestForm1::draggedThumbUpdatesOnRelease()
{
    Window w;
    w.form.show();
    // The thumb's place comes from the bar's size and style, so the window is on screen before it
    // is computed.
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    auto *bar = control<QScrollBar>(w.form, QStringLiteral("ScrIro"));
    auto *label = control<QLabel>(w.form, QStringLiteral("Label7"));

    // Taken once, before the press: the thumb moves during the drag, and both later points are
    // measured from this one.
    const QPoint grip = handleRect(bar).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, grip + QPoint(30, 0));
    // Proves that the drag took hold. Without it, the unchanged label below could just mean that
    // the press missed the thumb.
    QVERIFY(bar->sliderPosition() > 30);
    QCOMPARE(label->text(), QStringLiteral("30"));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(30, 0));
    QCOMPARE(label->text(), QString::number(bar->value()));
    // Rules out a thumb that jumps back: value and label would then agree at 30 and the comparison
    // above would still pass.
    QVERIFY(bar->value() > 30);
}

void TestForm1::switchGreysTheNineAndNothingElse()
{
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    auto *itti = control<QCheckBox>(w.form, QStringLiteral("ChkItti"));
    auto *iro = control<QScrollBar>(w.form, QStringLiteral("ScrIro"));
    // A value other than the initial 30, so that a switch which resets the bars would show up at
    // the end.
    iro->setValue(12);
    const QStringList readOuts = {control<QLabel>(w.form, "Label7")->text(),
                                  control<QLabel>(w.form, "Label8")->text(),
                                  control<QLabel>(w.form, "Label9")->text()};
    QCOMPARE(readOuts, (QStringList{"12", "80", "10"}));

    // The click goes near the left edge, where the tick box is drawn. The middle of this wide
    // control may lie beyond its text, where a click does nothing.
    QTest::mouseClick(itti, Qt::LeftButton, {}, QPoint(6, itti->height() / 2));
    QCOMPARE(itti->checkState(), Qt::Checked);
    // Compares the state of the window's controls as a whole, so a control greyed by mistake fails
    // as well. The argument tells whether the tolerance controls are enabled, and ticking the
    // switch disables them.
    QCOMPARE(WindowProbe::state(w.form), WindowProbe::idle(false));

    QTest::mouseClick(itti, Qt::LeftButton, {}, QPoint(6, itti->height() / 2));
    QCOMPARE(itti->checkState(), Qt::Unchecked);
    QCOMPARE(WindowProbe::state(w.form), WindowProbe::idle(true));
    QCOMPARE(iro->value(), 12);
    // Greying and enabling again must bring back the same numbers, 12, 80 and 10.
    QCOMPARE((QStringList{control<QLabel>(w.form, "Label7")->text(),
                          control<QLabel>(w.form, "Label8")->text(),
                          control<QLabel>(w.form, "Label9")->text()}),
             readOuts);
}

// The stored numbers are not those of Qt::CheckState, where 1 is partially checked and 2 is
// checked. Here 1 means ticked and 2 greyed, so a plain cast in either direction would swap the
// two.
void TestForm1::storedSwitch_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<Qt::CheckState>("shown");
    QTest::addColumn<bool>("toleranceEnabled");
    QTest::newRow("unticked") << 0 << Qt::Unchecked << true;
    QTest::newRow("ticked greys at once") << 1 << Qt::Checked << false;
    // Only a full tick disables the tolerance controls; the greyed state counts as not ticked.
    QTest::newRow("greyed third state enables") << 2 << Qt::PartiallyChecked << true;
}

void TestForm1::storedSwitch()
{
    QFETCH(int, stored);
    QFETCH(Qt::CheckState, shown);
    QFETCH(bool, toleranceEnabled);

    QTemporaryDir dir;
    // Saved through a store of its own before the window exists, because the window has to pick
    // the value up while it is being built.
    QVERIFY(SettingsStore(dir.path()).save(QString(), stored));
    Form1 form{SettingsStore(dir.path())};
    QCOMPARE(control<QCheckBox>(form, QStringLiteral("ChkItti"))->checkState(), shown);
    // No click has happened, so the greying must already follow from the stored value.
    QCOMPARE(WindowProbe::state(form), WindowProbe::idle(toleranceEnabled));
    // The read-outs never come from the store.
    QCOMPARE(control<QLabel>(form, QStringLiteral("Label7"))->text(), QStringLiteral("30"));
}

void TestForm1::greyedSwitchClickTicks()
{
    QTemporaryDir dir;
    // 2 is the greyed state, which a click cannot reach; the store is the way to get there.
    QVERIFY(SettingsStore(dir.path()).save(QString(), 2));
    Form1 form{SettingsStore(dir.path())};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *itti = control<QCheckBox>(form, QStringLiteral("ChkItti"));

    // Greyed, ticked, unticked, ticked: a click never leads back to greyed.
    const QList<Qt::CheckState> expected = {Qt::Checked, Qt::Unchecked, Qt::Checked};
    for (const Qt::CheckState state : expected) {
        QTest::mouseClick(itti, Qt::LeftButton, {}, QPoint(6, itti->height() / 2));
        QCOMPARE(itti->checkState(), state);
        // Unticked is the one state in this list that enables the tolerance controls.
        QCOMPARE(WindowProbe::state(form), WindowProbe::idle(state != Qt::Checked));
    }
}

// Gathers the texts the program can show, each with the place whose font draws it, so a new
// message needs a row here to be covered.
void TestForm1::fontShowsEveryText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownBy"); // a control, or "box" for a message box

    Window w;
    // Controls without text at the start, such as Label4, give no row.
    for (const QString &name : WindowProbe::controlNames()) {
        const QString text = shownText(control(w.form, name));
        if (!text.isEmpty())
            QTest::newRow(qPrintable(name)) << text << name;
    }
    // Titles are drawn by the window manager; the window's font stands in.
    QTest::newRow("idle caption") << WindowMessages::idleCaption() << "Label1";
    QTest::newRow("running caption") << WindowMessages::runningCaption() << "Label1";
    QTest::newRow("folder dialog title") << FolderChooser::title() << "Label1";

    using namespace ScanMessages;
    // Mixes Latin and Japanese characters, as the messages built around a path may have to.
    const QString path = QStringLiteral("/home/user/写真/a.jpg");
    QTest::newRow("folder not found") << folderNotFound() << "box";
    QTest::newRow("summary") << summary(3, 1, 0, 0.125f) << "box";
    for (const int number : {481, 5003, 75, 57, -1})
        QTest::newRow(qPrintable(QStringLiteral("load failure %1").arg(number)))
            << loadFailure(path, number) << "box";
    for (const MoveStage stage :
         {MoveStage::Move, MoveStage::Copy, MoveStage::Flush, MoveStage::Name,
          MoveStage::DeleteSource, MoveStage::SourceChanged, MoveStage::SourceVanished})
        QTest::newRow(qPrintable(QStringLiteral("move failure %1").arg(int(stage))))
            << moveFailure(path, stage, EACCES) << "box";
    QTest::newRow("holding folder") << holdingFolderFailure(path, ENOSPC) << "box";
    QTest::newRow("folder busy") << folderBusy(path) << "box";
    // Each number from 1 to 133 may bring its own text from the system, so each gets a row.
    for (int error = 1; error < 134; ++error)
        QTest::newRow(qPrintable(QStringLiteral("errno %1").arg(error)))
            << systemErrorText(error) << "box";
    // A regular file stands where a folder would be needed, so nothing can be created below it,
    // whatever the user's rights. The save is bound to fail, which gives a real error text to
    // check.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    SettingsStore unwritable(blocker.fileName() + QStringLiteral("/settings"));
    QVERIFY(!unwritable.save(QString(), 0));
    QTest::newRow("settings not saved") << unwritable.errorText() << "box";
}

void TestForm1::fontShowsEveryText()
{
    QFETCH(QString, text);
    QFETCH(QString, shownBy);

    // The fonts as the widgets resolve them; nothing sets a font of its own.
    QFont font;
    if (shownBy == QLatin1String("box")) {
        // The box is never shown; it is built only to learn the font its text label gets.
        QMessageBox box(QMessageBox::NoIcon, QString(), text);
        // This is the object name Qt itself gives the label. Should it change, the check below
        // fails instead of testing some other font.
        auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        font = label->font();
    } else {
        Window w;
        // The font is copied out, as the window is gone at the end of this block.
        font = control(w.form, shownBy)->font();
    }
    // Comparing with an empty string makes a failure print the missing characters and the fonts
    // concerned.
    QCOMPARE(missingGlyphs(text, font), QString());
}

// Tests the helper itself: if missingGlyphs() returned an empty string for everything,
// fontShowsEveryText() would pass without checking anything.
void TestForm1::glyphCheckSeesAMissingGlyph()
{
    // An unassigned code point no font has: the check must find it.
    Window w;
    const QString text = QStringLiteral("精度") + QChar(0x0378);
    QVERIFY(!missingGlyphs(text, control(w.form, QStringLiteral("Label1"))->font()).isEmpty());
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
