// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/form1.h"

#include "scan/store/decodestore.h"

#include "window/canvaswidget.h"
#include "window/captionfit.h"
#include "window/commandbutton.h"
#include "window/deferreddisplay.h"
#include "window/exactmatchswitch.h"
#include "window/folderchooser.h"
#include "window/folderdrop.h"
#include "window/levelscrollbar.h"
#include "window/namelabel.h"
#include "window/reviewwindow.h"
#include "window/tabcolumns.h"
#include "window/windowmessages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QThread>

#include <limits>

namespace tovix {

namespace {

template <typename Control>
Control *place(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *control = new Control(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

template <typename Label = QLabel>
Label *label(QWidget *parent, const char *name, const QString &text, int left, int top, int width,
             int height, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *control = place<Label>(parent, name, left, top, width, height);
    // File names land in some labels: "<b>" in a name is text, not markup.
    control->setTextFormat(Qt::PlainText);
    control->setAlignment(alignment | Qt::AlignVCenter);
    control->setText(text);
    return control;
}

// A read-out: opaque, in the face colour, so it reads as a value box.
QLabel *readOut(QWidget *parent, const char *name, int left, int top)
{
    QLabel *control = label(parent, name, QString(), left, top, 41, 17);
    control->setAutoFillBackground(true);
    control->setBackgroundRole(QPalette::Button);
    return control;
}

LevelScrollBar *scrollBar(QWidget *parent, const char *name, int left, int top, int minimum,
                          int maximum, int value)
{
    auto *control = new LevelScrollBar(minimum, maximum, value, parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, 137, 17);
    return control;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *control = place<CommandButton>(parent, name, left, top, 65, 25);
    control->setText(text);
    control->setAutoDefault(false);
    return control;
}

// No title of its own: the platform then shows the application's name.
void showModal(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QString(), text, QMessageBox::Ok, parent);
    // Paths may hold "<" and "&"; they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    // Plain drawn text, with tab stops that line the summary's columns up.
    box.setTextInteractionFlags(Qt::NoTextInteraction);
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        TabColumns::align(label);
    // The run waits for this box: someone working in another window is told
    // that the summary, or a failure, is there.
    if (!parent->isActiveWindow())
        QApplication::alert(parent);
    box.exec();
}

} // namespace

Form1::Form1(const SettingsStore &store, QWidget *parent)
    : QWidget(parent), m_engine(*this), m_store(store)
{
    m_engine.addObserver(&m_journal);
    // The window's thread walks the scan and hands out its events: it keeps
    // a core to itself. With a worker on every core, the kernel now and then
    // left that thread waiting up to 100 ms for one after a wake-up. While
    // the files are decoded it mostly waits: a decoder has that core then.
    ScanPolicy policy = m_engine.policy();
    policy.decodeThreads = qMax(1, QThread::idealThreadCount() - 1);
    policy.decodeOnlyThreads = 1;
    policy.decodeCache = DecodeStore::defaultFolder();
    m_engine.setPolicy(policy);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(WindowMessages::idleCaption());
    setWindowIcon(QIcon(QStringLiteral(":/tovix/tovix.png")));
    setFixedSize(249, 335);

    m_engine.addObserver(&m_taskbar);
    m_engine.addObserver(&m_notification);
    createControls();
    fitFontToBoxes();
    QCoreApplication::instance()->installEventFilter(this);
    m_display = std::make_unique<DeferredDisplay>(Label4, Label5, Pic1Main, Pic2Main);
    connectHandlers();
    connectKeyboard();
    createReviewAction();
    createFormatsAction();
    createPlanFirstAction();
    nameControlsForScreenReaders();
    // A folder or file dragged from a file manager, anywhere on the window.
    // The field would take it as text at the cursor, a URL; the window
    // takes it as the folder it means.
    setAcceptDrops(true);
    Text1->setAcceptDrops(false);
    Form_Load();
}

// Out of line: DeferredDisplay is complete only here.
Form1::~Form1() = default;

void Form1::createControls()
{
    // Pixel positions in the client area, top to bottom.
    Pic1Main = place<CanvasWidget>(this, "Pic1Main", 8, 8, 113, 113);
    Pic2Main = place<CanvasWidget>(this, "Pic2Main", 128, 8, 113, 113);
    Label4 = label<NameLabel>(this, "Label4", QString(), 8, 128, 113, 17, Qt::AlignHCenter);
    Label5 = label<NameLabel>(this, "Label5", QString(), 128, 128, 113, 17, Qt::AlignHCenter);
    Label1 = label(this, "Label1", WindowMessages::folderCaption(), 8, 144, 81, 17);
    Text1 = place<QLineEdit>(this, "Text1", 8, 160, 233, 18);
    Text1->setMaxLength(std::numeric_limits<int>::max());
    CmdPath = button(this, "CmdPath", WindowMessages::browseCaption(), 176, 184);
    ChkItti = place<ExactMatchSwitch>(this, "ChkItti", 8, 192, 137, 17);
    ChkItti->setText(WindowMessages::exactMatchCaption());
    Label2 = label(this, "Label2", WindowMessages::toleranceCaption(), 24, 216, 81, 17);
    Label7 = readOut(this, "Label7", 112, 216);
    ScrIro = scrollBar(this, "ScrIro", 24, 232, 0, 50, 30);
    CmdStart = button(this, "CmdStart", WindowMessages::startCaption(), 176, 240);
    Label6 = label(this, "Label6", WindowMessages::thresholdCaption(), 24, 256, 57, 17);
    Label8 = readOut(this, "Label8", 112, 256);
    ScrHantei = scrollBar(this, "ScrHantei", 24, 272, 50, 100, 80);
    CmdStop = button(this, "CmdStop", WindowMessages::stopCaption(), 176, 272);
    CmdStop->setEnabled(false);
    Label3 = label(this, "Label3", WindowMessages::stepCaption(), 24, 296, 33, 17);
    Label9 = readOut(this, "Label9", 112, 296);
    CmdEnd = button(this, "CmdEnd", WindowMessages::endCaption(), 176, 304);
    ScrSeido = scrollBar(this, "ScrSeido", 24, 312, 1, 20, 10);

    // Labels and canvases take no focus; disabled controls are skipped.
    QWidget *const order[] = {CmdStart, CmdStop, CmdEnd,   CmdPath,  Text1,
                              ChkItti,  ScrIro,  ScrSeido, ScrHantei};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    CmdStart->setFocus();
}

void Form1::connectHandlers()
{
    connect(CmdStart, &QPushButton::clicked, this, &Form1::CmdStart_Click);
    connect(CmdStop, &QPushButton::clicked, this, &Form1::CmdStop_Click);
    connect(CmdEnd, &QPushButton::clicked, this, &Form1::CmdEnd_Click);
    connect(CmdPath, &QPushButton::clicked, this, &Form1::CmdPath_Click);
    connect(ChkItti, &QCheckBox::clicked, this, &Form1::ChkItti_Click);
    connect(ScrIro, &QScrollBar::valueChanged, this, &Form1::ScrIro_Change);
    connect(ScrSeido, &QScrollBar::valueChanged, this, &Form1::ScrSeido_Change);
    connect(ScrHantei, &QScrollBar::valueChanged, this, &Form1::ScrHantei_Change);
}

void Form1::fitFontToBoxes()
{
    // The read-outs' widest value is 100, at the top of "判定レベル".
    const QString widestLevel = QStringLiteral("100");
    const QList<CaptionFit::Caption> captions = {
        {Label1, Label1->text()},     {Label2, Label2->text()},   {Label6, Label6->text()},
        {Label3, Label3->text()},     {ChkItti, ChkItti->text()}, {CmdPath, CmdPath->text()},
        {CmdStart, CmdStart->text()}, {CmdStop, CmdStop->text()}, {CmdEnd, CmdEnd->text()},
        {Label7, widestLevel},        {Label8, widestLevel},      {Label9, widestLevel},
        {Label4, QString()},          {Label5, QString()},        {Text1, QString()}};
    // Set on the window, so it reaches every control but no dialog.
    setFont(CaptionFit::fittedFont(QApplication::font(), captions));
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // The desktop's font changed while the program runs. Only the
    // application hears of it: the window's own font is set explicitly.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationFontChange)
        fitFontToBoxes();
    return QWidget::eventFilter(watched, event);
}

void Form1::connectKeyboard()
{
    // Return in the folder field is Start, as the button would be pressed.
    connect(Text1, &QLineEdit::returnPressed, this, [this] {
        if (CmdStart->isEnabled())
            CmdStart->click();
    });
    // Escape is Stop while a run goes on; the run sees it when it yields.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (DoApp && CmdStop->isEnabled())
            CmdStop->click();
    });
}

void Form1::createReviewAction()
{
    m_reviewAction = new QAction(WindowMessages::reviewAction(), this);
    m_reviewAction->setObjectName(QStringLiteral("ReviewAction"));
    m_reviewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_reviewAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_reviewAction);
    connect(m_reviewAction, &QAction::triggered, this, [this] {
        if (!DoApp)
            openReview(QFile::encodeName(Text1->text()));
    });
    connect(&m_notification, &ReviewNotification::reviewRequested, this,
            [this](const QByteArray &folder) {
                if (!DoApp)
                    openReview(folder);
            });
}

void Form1::createFormatsAction()
{
    m_formatsAction = new QAction(WindowMessages::formatsAction(), this);
    m_formatsAction->setObjectName(QStringLiteral("FormatsAction"));
    m_formatsAction->setCheckable(true);
    addAction(m_formatsAction);
}

void Form1::openReview(const QByteArray &folder)
{
    if (ReviewWindow *review = ReviewWindow::open(folder, this)) {
        review->show();
        review->activateWindow();
    }
}

void Form1::createPlanFirstAction()
{
    m_planFirstAction = new QAction(WindowMessages::planFirstAction(), this);
    m_planFirstAction->setObjectName(QStringLiteral("PlanFirstAction"));
    m_planFirstAction->setCheckable(true);
    m_planFirstAction->setChecked(m_store.planFirst());
    // Written at once: the choice is the user's, not the close's.
    connect(m_planFirstAction, &QAction::toggled, this, [this](bool on) {
        if (!m_store.setPlanFirst(on))
            showErrorMessage(m_store.errorText());
    });
}

void Form1::openPlan(const PlanRecorder &recorder)
{
    if (!recorder.finished())
        return;
    const KeepRule rule =
        m_store.keepRule() == SettingsStore::KeepPixels ? KeepRule::Pixels : KeepRule::Bytes;
    Plan plan = recorder.plan(rule);
    // The summary said there was nothing to move.
    if (plan.moves().empty())
        return;
    auto *window = new ReviewWindow(std::move(plan), m_store, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->activateWindow();
}

void Form1::contextMenuEvent(QContextMenuEvent *event)
{
    if (DoApp)
        return;
    QMenu menu(this);
    menu.addAction(m_reviewAction);
    menu.addAction(m_formatsAction);
    menu.addAction(m_planFirstAction);
    menu.exec(event->globalPos());
}

void Form1::nameControlsForScreenReaders()
{
    // What a screen reader says: the caption beside the control, not just
    // "scroll bar 30". The canvases take the name of their file as it shows.
    Text1->setAccessibleName(Label1->text());
    ScrIro->setAccessibleName(Label2->text());
    ScrHantei->setAccessibleName(Label6->text());
    ScrSeido->setAccessibleName(Label3->text());
}

void Form1::Form_Load()
{
    StopApp = 0;
    DoApp = 0;
    // Both canvases are the engine's, the same size by construction, so the
    // second needs no scale of its own; they start showing their background.
    showCanvas(1, m_engine.picSlots().canvas(1));
    showCanvas(2, m_engine.picSlots().canvas(2));
    const StoredSettings stored = m_store.load();
    Text1->setText(stored.objectFolder);
    ChkItti->setValue(stored.itti);
    m_formatsAction->setChecked(stored.moreFormats);
    ShowLevels();
    ChkItti_Click();
}

void Form1::takeFolder(const QString &folder)
{
    Text1->setText(folder);
}

void Form1::dragEnterEvent(QDragEnterEvent *event)
{
    // Only the idle window takes a folder: during a run the field is locked.
    if (!DoApp && Text1->isEnabled() && !FolderDrop::folderOf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent *event)
{
    const QString folder = FolderDrop::folderOf(event->mimeData());
    if (DoApp || !Text1->isEnabled() || folder.isEmpty())
        return;
    event->acceptProposedAction();
    takeFolder(folder);
}

void Form1::closeEvent(QCloseEvent *event)
{
    qint16 Cancel = 0;
    Form_QueryUnload(Cancel, 0);
    if (Cancel) {
        event->ignore();
        return;
    }
    Form_Unload(Cancel);
    event->accept();
}

void Form1::Form_QueryUnload(qint16 &Cancel, int)
{
    if (DoApp) {
        StopApp = -1;
        Cancel = 1;
    }
}

void Form1::Form_Unload(qint16 &)
{
    // One message, and the window still closes.
    if (!m_store.save(Text1->text(), ChkItti->value(), m_formatsAction->isChecked()))
        showErrorMessage(m_store.errorText());
}

void Form1::CmdStart_Click()
{
    // A click that was queued before the window locked itself.
    if (DoApp)
        return;
    if (m_planFirstAction->isChecked()) {
        // The same run, dry, with its every move written down.
        const ScanPolicy policy = m_engine.policy();
        ScanPolicy dry = policy;
        dry.dryRun = true;
        m_engine.setPolicy(dry);
        PlanRecorder recorder;
        m_engine.addObserver(&recorder);
        m_engine.startTimer();
        openRunBracket();
        m_engine.performRun();
        closeRunBracket();
        m_engine.removeObserver(&recorder);
        m_engine.setPolicy(policy);
        openPlan(recorder);
        return;
    }
    m_engine.startTimer();
    openRunBracket();
    m_engine.performRun();
    closeRunBracket();
    // The summary has been dismissed: the desktop keeps word of the moves.
    m_notification.sendIfMoved();
}

void Form1::CmdStop_Click()
{
    StopApp = -1;
}

void Form1::CmdEnd_Click()
{
    close();
}

void Form1::CmdPath_Click()
{
    const QString folder = BrowseFolder();
    if (folder != QString())
        Text1->setText(folder);
}

QString Form1::BrowseFolder()
{
    return FolderChooser::choose(this);
}

void Form1::ChkItti_Click()
{
    setToleranceControlsEnabled(ChkItti->value() != Itti::Ticked);
}

void Form1::ScrIro_Change()
{
    ShowLevels();
}

void Form1::ScrSeido_Change()
{
    ShowLevels();
}

void Form1::ScrHantei_Change()
{
    ShowLevels();
}

void Form1::ShowLevels()
{
    Label7->setText(QString::number(ScrIro->value()));
    Label8->setText(QString::number(ScrHantei->value()));
    Label9->setText(QString::number(ScrSeido->value()));
}

void Form1::setToleranceControlsEnabled(bool enabled)
{
    QWidget *const tolerance[] = {Label2, Label3, Label6,   Label7,   Label8,
                                  Label9, ScrIro, ScrSeido, ScrHantei};
    for (QWidget *control : tolerance)
        control->setEnabled(enabled);
}

void Form1::openRunBracket()
{
    DoApp = -1;
    CmdPath->setEnabled(false);
    CmdStart->setEnabled(false);
    CmdEnd->setEnabled(false);
    CmdStop->setEnabled(true);
    Text1->setEnabled(false);
    setToleranceControlsEnabled(false);
    ChkItti->setEnabled(false);
    m_reviewAction->setEnabled(false);
    m_formatsAction->setEnabled(false);
    m_planFirstAction->setEnabled(false);
    // Stop is the one control left: the keyboard goes there.
    CmdStop->setFocus();
    setWindowTitle(WindowMessages::runningCaption());
    m_engine.clearCanvas(1);
    showCanvas(1, m_engine.picSlots().canvas(1));
    m_engine.clearCanvas(2);
    showCanvas(2, m_engine.picSlots().canvas(2));
    setSlotCaption(1, QString());
    setSlotCaption(2, QString());
    m_display->setDeferring(true);
}

void Form1::closeRunBracket()
{
    m_display->setDeferring(false);
    // Disabling Stop would hand the keyboard on to End; Start takes it.
    const bool stopHadFocus = !focusWidget() || focusWidget() == CmdStop;
    CmdPath->setEnabled(true);
    CmdStart->setEnabled(true);
    CmdEnd->setEnabled(true);
    CmdStop->setEnabled(false);
    Text1->setEnabled(true);
    ChkItti->setEnabled(true);
    m_reviewAction->setEnabled(true);
    m_formatsAction->setEnabled(true);
    m_planFirstAction->setEnabled(true);
    // Ticked or greyed: the tolerance controls stay as the run left them.
    if (ChkItti->value() == 0)
        setToleranceControlsEnabled(true);
    if (stopHadFocus)
        CmdStart->setFocus();
    setWindowTitle(WindowMessages::idleCaption());
    DoApp = 0;
    StopApp = 0;
}

QByteArray Form1::folderPath() const
{
    return QFile::encodeName(Text1->text());
}

void Form1::showTrimmedFolder(const QByteArray &folder)
{
    Text1->setText(QFile::decodeName(folder));
}

void Form1::setSlotCaption(int slot, const QString &name)
{
    m_display->setCaption(slot, name);
}

void Form1::showCanvas(int slot, const QImage &canvas)
{
    m_display->setCanvas(slot, canvas);
}

void Form1::yieldToEvents()
{
    // Repaints, and the Stop click or close request a run waits for. At most
    // every few milliseconds: a run of cached comparisons yields far more
    // often than anyone can see or click.
    m_display->refreshIfDue();
    m_pump.pump();
}

void Form1::showMessage(const QString &text)
{
    m_display->refresh();
    showModal(this, QMessageBox::NoIcon, text);
}

void Form1::showErrorMessage(const QString &text)
{
    m_display->refresh();
    showModal(this, QMessageBox::Critical, text);
}

CompareSettings Form1::compareSettings() const
{
    CompareSettings settings;
    settings.tolerance = ScrIro->value();
    settings.step = ScrSeido->value();
    settings.threshold = ScrHantei->value();
    settings.itti = ChkItti->value();
    return settings;
}

PictureFormats Form1::pictureFormats() const
{
    return m_formatsAction->isChecked() ? PictureFormats::all() : PictureFormats::standard();
}

bool Form1::stopRequested() const
{
    return StopApp != 0;
}

} // namespace tovix
