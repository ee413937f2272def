// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/reviewwindow.h"

#include "scan/files/ownedfd.h"
#include "scan/plan/planapply.h"
#include "scan/record/pairswap.h"
#include "scan/record/putback.h"
#include "window/pairview.h"
#include "window/plantablemodel.h"
#include "window/plantexts.h"
#include "window/reviewtablemodel.h"
#include "window/reviewtexts.h"
#include "window/scanmessages.h"
#include "window/thumbnailloader.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace tovix {

namespace {

// The larger view's pictures: keys of their own beside the rows' thumbnails.
constexpr quint64 kLargeKey = quint64(1) << 63;
// The larger view decodes at most this size, whatever the picture's.
constexpr int kLargeSide = 1024;

// Folder names end up in these messages, so the box is told to take its text as plain: a name
// holding markup characters is shown as it is spelt. The call blocks until the box is dismissed.
void showBox(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

// The model is opened before any window exists, so each refusal costs a message and nothing else.
// Busy and NoJournal have texts of their own; whatever else is not ready is reported with its
// error number. The new window is not shown here, and it deletes itself when closed, so a caller
// must not use the pointer after that.
ReviewWindow *ReviewWindow::open(const QByteArray &folder, QWidget *parent)
{
    auto review = std::make_unique<ReviewModel>();
    const OpenOutcome opened = review->open(folder);
    const QString shown = QFile::decodeName(folder);
    if (opened.kind() == OpenOutcome::Busy) {
        showBox(parent, ScanMessages::folderBusy(shown));
        return nullptr;
    }
    if (opened.kind() == OpenOutcome::NoJournal) {
        showBox(parent, ReviewTexts::noJournal(shown));
        return nullptr;
    }
    if (!opened.ready()) {
        showBox(parent, ReviewTexts::cannotOpen(shown, opened.number()));
        return nullptr;
    }
    auto *window = new ReviewWindow(std::move(review), parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

// The review's constructor leaves m_plan null, and that is what the shared methods test to tell
// the two kinds of window apart. The order inside matters: the table model needs the loader, the
// proxy needs the model, buildControls() puts the proxy into the table, and fillRuns() writes into
// widgets that buildControls() made.
ReviewWindow::ReviewWindow(std::unique_ptr<ReviewModel> model, QWidget *parent)
    : QWidget(parent, Qt::Window), m_review(std::move(model))
{
    setWindowTitle(ReviewTexts::windowTitle());
    setWindowIcon(QIcon(QStringLiteral(":/tovix/tovix.png")));
    // Decoding leaves the window's thread and one more core free.
    const int threads = qBound(1, QThread::idealThreadCount() - 2, 3);
    m_loader =
        std::make_unique<ThumbnailLoader>(m_review->folderFd(), m_review->holdingFd(), threads);
    const int side = fontMetrics().height() * 4;
    m_model = new ReviewTableModel(*m_loader, side, this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(ReviewTableModel::LikenessRole);
    // A changed cell must not move its row while the user is looking at it, so rows are put in
    // order by explicit sort() calls. Code that replaces the rows has to sort again itself, as
    // showRun() does.
    m_proxy->setDynamicSortFilter(false);
    buildControls();
    // The side is already four text lines, so it wins over the three-line minimum: with a font 16
    // pixels high a thumbnail is 64 and a row 70.
    m_table->verticalHeader()->setDefaultSectionSize(qMax(side, fontMetrics().height() * 3) + 6);
    m_table->setIconSize(QSize(side, side));
    connect(m_loader.get(), &ThumbnailLoader::ready, this, &ReviewWindow::pictureReady);
    fillRuns();
}

// The plan's constructor leaves m_review and m_model null, so a method reached in both modes must
// test m_plan before touching either. The plan is moved to the heap first, because the table model
// is built on a reference to it.
ReviewWindow::ReviewWindow(Plan plan, const SettingsStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window), m_plan(std::make_unique<Plan>(std::move(plan))), m_store(store)
{
    setWindowTitle(PlanTexts::windowTitle());
    setWindowIcon(QIcon(QStringLiteral(":/tovix/tovix.png")));
    // For example, 4 cores give 2 threads and 8 are capped at 3, while 1 or 2 cores would give
    // zero or less and are raised to 1.
    const int threads = qBound(1, QThread::idealThreadCount() - 2, 3);
    // Nothing is in Tovix_Temp yet: every file of the plan is in the folder.
    FileSystem &fs = FileSystem::real();
    const OwnedFd folderFd(
        fs, fs.openAt(AT_FDCWD, m_plan->folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    m_loader = std::make_unique<ThumbnailLoader>(folderFd.get(), -1, threads);
    // Larger than the review's: every file of a group is judged at a glance.
    const int side = fontMetrics().height() * 6;
    m_planModel = new PlanTableModel(*m_plan, *m_loader, side, this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_planModel);
    m_proxy->setDynamicSortFilter(false);
    buildControls();
    m_table->verticalHeader()->setDefaultSectionSize(qMax(side, fontMetrics().height() * 3) + 6);
    m_table->setIconSize(QSize(side, side));
    connect(m_loader.get(), &ThumbnailLoader::ready, this, &ReviewWindow::pictureReady);
    // The number of chosen moves can change without the selection changing, so the status line and
    // the apply button are also worked out again whenever the model reports changed cells.
    connect(m_planModel, &QAbstractItemModel::dataChanged, this,
            &ReviewWindow::planSelectionChanged);
    {
        // Unblocked, the change of index would run the combo's handler and build the rows once
        // here and once more just below.
        const QSignalBlocker blocker(m_order);
        m_order->setCurrentIndex(1);
    }
    // This fills the table for the first time. It reads the order from the combo box, which is why
    // the index is set before it.
    rebuildPlan(-1);
    // The first screen's thumbnails decode while the window is laid out and
    // drawn; asked for from the bottom up, since the newest request comes first.
    const int firstScreen = height() / m_table->verticalHeader()->defaultSectionSize() + 1;
    // The value returned is dropped; the call is made for the request it sets off. With the height
    // of 640 that buildControls() gives for a 16-pixel font and rows of 102, this asks for rows 6
    // down to 0. Source rows can be used directly because the proxy is never sorted for a plan.
    for (int r = qMin(firstScreen, m_planModel->rowCount()) - 1; r >= 0; --r)
        m_planModel->index(r, PlanTableModel::FileColumn).data(Qt::DecorationRole);
}

// As children of the window, the view and the models would go in the base class's destructor,
// which runs after the members, m_loader among them, are gone. They are therefore deleted by hand,
// from the view down to the loader. One of the two models is null, and deleting null does nothing.
ReviewWindow::~ReviewWindow()
{
    // The table model asks the loader until it goes; the loader waits for its decodes.
    delete m_table;
    m_table = nullptr;
    delete m_proxy;
    delete m_model;
    m_model = nullptr;
    delete m_planModel;
    m_planModel = nullptr;
    m_loader.reset();
}

// Builds the widgets for both kinds of window, then shows, hides and connects them according to
// m_plan. It must run once the proxy and the model exist, and before anything that uses m_table or
// m_order.
void ReviewWindow::buildControls()
{
    const QString folder = QFile::decodeName(m_plan ? m_plan->folder : m_review->folder());
    auto *folderLabel = new QLabel(ReviewTexts::folderCaption(folder), this);
    // A folder's name may contain characters that a label would otherwise take for rich text.
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setObjectName(QStringLiteral("folderLabel"));

    auto *runsCaption = new QLabel(ReviewTexts::runsCaption(), this);
    m_runs = new QTreeWidget(this);
    m_runs->setObjectName(QStringLiteral("runList"));
    m_runs->setRootIsDecorated(false);
    m_runs->setHeaderLabels(ReviewTexts::runColumns());
    m_runs->setAccessibleName(runsCaption->text());
    m_runs->setMaximumHeight(fontMetrics().height() * 6);
    runsCaption->setBuddy(m_runs);

    auto *orderCaption = new QLabel(ReviewTexts::orderCaption(), this);
    m_order = new QComboBox(this);
    m_order->setObjectName(QStringLiteral("order"));
    // The handlers go by position: index 1 is least alike first and index 2 is grouped. Adding or
    // moving an entry here means changing the comparisons in showRun(), setLeastAlikeFirst(),
    // setGrouped() and rebuildPlan() too.
    m_order->addItems(ReviewTexts::orders());
    // A run's moves as its plan would have shown them; not for a plan itself.
    if (!m_plan)
        m_order->addItem(ReviewTexts::groupedOrder());
    m_order->setAccessibleName(orderCaption->text());
    orderCaption->setBuddy(m_order);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("moveTable"));
    // A view gets a new selection model with each setModel(), so the connections to
    // selectionModel() further down have to come after this.
    m_table->setModel(m_proxy);
    m_table->setAccessibleName(ReviewTexts::tableName());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    // Fixed sections take the default size that the constructors set, so no row is measured by its
    // contents.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    if (m_plan) {
        sizePlanColumns();
    } else {
        m_table->setColumnWidth(ReviewTableModel::MovedColumn, em * 15);
        m_table->setColumnWidth(ReviewTableModel::KeptColumn, em * 15);
        m_table->setColumnWidth(ReviewTableModel::LikenessColumn, em * 7);
        m_table->setColumnWidth(ReviewTableModel::StateColumn, em * 8);
    }

    m_pairView = new PairView(this);
    m_pairView->setObjectName(QStringLiteral("pairView"));
    m_pairView->setAccessibleName(ReviewTexts::pairViewName());

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_pairView);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    // The table opens wide enough for its columns, so that no state is cut.
    int columns = em * (15 + 15 + 7 + 9);
    if (m_plan) {
        // The plan's widths were measured by sizePlanColumns() above, so they are added up rather
        // than assumed.
        columns = 0;
        for (int c = 0; c < PlanTableModel::ColumnCount; ++c)
            columns += m_table->columnWidth(c);
    }
    // The columns alone are not enough: the vertical scroll bar and the frame on both sides take
    // their share of the view. With an em of 10 a review's columns come to 460 before these are
    // added.
    const int tableWidth =
        columns + m_table->verticalScrollBar()->sizeHint().width() + 2 * m_table->frameWidth();
    // A plan's split waits until the end of this method, as it depends on the window's final
    // width.
    if (!m_plan)
        splitter->setSizes({tableWidth, em * 24});

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    m_putBack = new QPushButton(ReviewTexts::putBack(), this);
    m_putBack->setObjectName(QStringLiteral("putBack"));
    m_putBackRun = new QPushButton(ReviewTexts::putBackRun(), this);
    m_putBackRun->setObjectName(QStringLiteral("putBackRun"));
    m_keepOther = new QPushButton(ReviewTexts::keepOther(), this);
    m_keepOther->setObjectName(QStringLiteral("keepOther"));
    m_keepOther->setToolTip(ReviewTexts::keepOtherTip());
    m_putBackUnticked = new QPushButton(ReviewTexts::putBackUnticked(), this);
    m_putBackUnticked->setObjectName(QStringLiteral("putBackUnticked"));
    m_putBackUnticked->setAutoDefault(false);
    m_putBackUnticked->hide();
    auto *closeButton = new QPushButton(ReviewTexts::close(), this);
    closeButton->setObjectName(QStringLiteral("close"));
    for (QPushButton *button : {m_putBack, m_putBackRun, m_keepOther, closeButton})
        button->setAutoDefault(false);

    auto *orderRow = new QHBoxLayout;
    orderRow->addWidget(orderCaption);
    orderRow->addWidget(m_order);
    orderRow->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_putBack);
    buttons->addWidget(m_putBackRun);
    buttons->addWidget(m_keepOther);
    buttons->addWidget(m_putBackUnticked);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(folderLabel);
    layout->addWidget(runsCaption);
    layout->addWidget(m_runs);
    layout->addLayout(orderRow);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    // A plan hides the review's widgets instead of leaving them out, so the connections further
    // down can be made for both kinds without testing for null.
    if (m_plan) {
        runsCaption->hide();
        m_runs->hide();
        for (QPushButton *button : {m_putBack, m_putBackRun, m_keepOther})
            button->hide();
        auto *keepCaption = new QLabel(PlanTexts::keepCaption(), this);
        m_keepRule = new QComboBox(this);
        m_keepRule->setObjectName(QStringLiteral("keepRule"));
        m_keepRule->addItems(PlanTexts::keepRules());
        // Set before the signal is connected; otherwise merely opening a plan would run
        // setKeepRule().
        m_keepRule->setCurrentIndex(m_plan->keepRule() == KeepRule::Pixels ? 1 : 0);
        m_keepRule->setAccessibleName(keepCaption->text());
        keepCaption->setBuddy(m_keepRule);
        // The row holds the caption at 0, the combo at 1 and the stretch at 2, so these two go in
        // between the order and the stretch.
        orderRow->insertWidget(2, keepCaption);
        orderRow->insertWidget(3, m_keepRule);
        m_keepThis = new QPushButton(PlanTexts::keepThis(), this);
        m_keepThis->setObjectName(QStringLiteral("keepThis"));
        m_keepThis->setToolTip(PlanTexts::keepThisTip());
        m_apply = new QPushButton(PlanTexts::apply(), this);
        m_apply->setObjectName(QStringLiteral("apply"));
        m_apply->setToolTip(PlanTexts::applyTip());
        for (QPushButton *button : {m_keepThis, m_apply}) {
            button->setAutoDefault(false);
            // Counting from the end puts each button just before the stretch. The row starts with
            // six items, so m_keepThis goes in at 4; it then has seven, and m_apply goes in at 5,
            // to the right of m_keepThis.
            buttons->insertWidget(buttons->count() - 2, button);
        }
        connect(m_keepRule, &QComboBox::currentIndexChanged, this, [this](int index) {
            setKeepRule(index == 1 ? KeepRule::Pixels : KeepRule::Bytes);
        });
        connect(m_keepThis, &QPushButton::clicked, this, &ReviewWindow::keepSelected);
        connect(m_apply, &QPushButton::clicked, this, &ReviewWindow::applyPlan);
        setTabOrder(m_order, m_keepRule);
        setTabOrder(m_keepRule, m_table);
        setTabOrder(m_table, m_keepThis);
        setTabOrder(m_keepThis, m_apply);
        setTabOrder(m_apply, closeButton);
    } else {
        setTabOrder(m_runs, m_order);
        setTabOrder(m_order, m_table);
        setTabOrder(m_table, m_putBack);
        setTabOrder(m_putBack, m_putBackRun);
        setTabOrder(m_putBackRun, m_keepOther);
        setTabOrder(m_keepOther, closeButton);
    }

    // The item is null when the list loses its current row, and the shown run then stays as it is.
    // Otherwise the id that fillRuns() stored under UserRole says which run to show.
    connect(m_runs, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            showRun(item->data(0, Qt::UserRole).toLongLong());
    });
    // The one place where a change of order takes effect, whether it came from the user or from a
    // method that set the index. Leaving the grouped order first undoes what setGrouped() did: the
    // grouping, the sort role, the extra button and the wider column. A plan has no m_model and
    // passes straight on to setLeastAlikeFirst().
    connect(m_order, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == 2) {
            setGrouped();
            return;
        }
        if (m_model && m_model->isGrouped()) {
            m_model->clearGrouping();
            m_proxy->setSortRole(ReviewTableModel::LikenessRole);
            m_putBackUnticked->hide();
            m_table->setColumnWidth(ReviewTableModel::MovedColumn,
                                    fontMetrics().horizontalAdvance(QLatin1Char('M')) * 15);
        }
        setLeastAlikeFirst(index == 1);
    });
    // Selection and current row are separate in a view: the buttons follow the first, the larger
    // pictures the second. One click may raise both signals, and the second call then finds the
    // same pair and asks for no pictures again.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReviewWindow::selectionChanged);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ReviewWindow::selectionChanged);
    connect(m_putBack, &QPushButton::clicked, this, &ReviewWindow::putBackSelected);
    connect(m_putBackRun, &QPushButton::clicked, this, &ReviewWindow::putBackRun);
    connect(m_keepOther, &QPushButton::clicked, this, &ReviewWindow::keepOther);
    connect(m_putBackUnticked, &QPushButton::clicked, this, &ReviewWindow::putBackUnticked);
    if (m_model)
        connect(m_model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                    // Results written into the rows are no concern here; the button depends on the
                    // ticks alone, and is off while there is nothing unticked to put back.
                    if (roles.contains(Qt::CheckStateRole))
                        m_putBackUnticked->setEnabled(!m_model->untickedSeqs().isEmpty());
                });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // A plan's is wider, for its larger pictures; neither opens past the screen.
    int width = m_plan ? tableWidth + em * 38 : em * 95;
    // Nine tenths of the available width is the limit, so 1920 pixels allow 1728. Without a known
    // screen the wanted width stands.
    if (const QScreen *shown = screen())
        width = qMin(width, shown->availableGeometry().width() * 9 / 10);
    if (m_plan) {
        // Where the screen is too narrow for both, the pictures give way: a
        // column the table cuts would need a horizontal scroll to be read.
        const QMargins margins = layout->contentsMargins();
        // With a width of 1200, margins of 9 on each side, a handle of 5 and a table of 900, the
        // pictures get 277.
        const int pictures =
            width - margins.left() - margins.right() - splitter->handleWidth() - tableWidth;
        // The floor of eight ems matters where the table alone fills the window: the difference
        // could then be negative, and the pictures would have no place at all.
        splitter->setSizes({tableWidth, qMax(pictures, em * 8)});
    }
    resize(width, fontMetrics().height() * 40);
}

// Gives each column of a plan the widest of three measures: a minimum in ems, its header, and a
// sample text where there is one. The table must already have its model, since the header's hint
// comes from it.
void ReviewWindow::sizePlanColumns()
{
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    const QHeaderView *header = m_table->horizontalHeader();
    // Measured, for a column whose Japanese glyphs are wider than any em:
    // the header's own text, or the widest line its cells show.
    const auto fitted = [&](int column, int ems, const QString &widest) {
        const int text = widest.isEmpty() ? 0 : fontMetrics().horizontalAdvance(widest) + em;
        // With an em of 10 and a header hint of 62, the tick column gets the largest of 50, 72 and
        // 0, which is 72.
        m_table->setColumnWidth(column,
                                std::max({em * ems, header->sectionSizeHint(column) + em, text}));
    };
    PlanMove widest;
    for (const PlanMove &move : m_plan->moves())
        widest.samplePoints = qMax(widest.samplePoints, move.samplePoints);
    widest.agreedPoints = widest.samplePoints;
    fitted(PlanTableModel::TickColumn, 5, {});
    fitted(PlanTableModel::FileColumn, 20, {});
    fitted(PlanTableModel::SameAsColumn, 13, PlanTexts::keptMovesToo());
    fitted(PlanTableModel::AgreementColumn, 0, PlanTableModel::agreement(widest));
    // The results' start: its header; a result is elided in the middle, and
    // the summary under the table says what they came to.
    fitted(PlanTableModel::ResultColumn, 6, {});
}

// Fills the list again and keeps the shown run current. It calls showRun() itself when another run
// becomes current, but not when the run is unchanged, so a caller that needs fresh rows has to
// call showRun() too.
void ReviewWindow::fillRuns()
{
    // Clearing the list and setting its current item would otherwise call showRun() through the
    // connection, in the middle of the refill.
    const QSignalBlocker blocker(m_runs);
    m_runs->clear();
    QTreeWidgetItem *current = nullptr;
    for (const ReviewModel::RunInfo &run : m_review->runs()) {
        auto *item = new QTreeWidgetItem(m_runs);
        item->setText(0, ReviewTexts::time(run.time));
        item->setText(1, ReviewTexts::settings(run.settings));
        item->setText(2, QString::number(run.moved));
        item->setText(3, QString::number(run.stillHeld));
        item->setData(0, Qt::UserRole, run.id);
        // With runs 7, 5 and 3 in the list, an m_run of 0 picks 7, the first, and an m_run of 5
        // picks 5. An m_run that is no longer listed picks none.
        if (run.id == m_run || (!current && m_run == 0))
            current = item;
    }
    for (int c = 0; c < 3; ++c)
        m_runs->resizeColumnToContents(c);
    if (current) {
        m_runs->setCurrentItem(current);
        if (current->data(0, Qt::UserRole).toLongLong() != m_run)
            showRun(current->data(0, Qt::UserRole).toLongLong());
    }
    // With nothing on record, run 0 is shown, so that the buttons and the status are still brought
    // up to date.
    if (m_review->runs().isEmpty())
        showRun(0);
}

// Puts a run's moves into the table and brings order, pictures, status and buttons into line with
// them. It is also called for the run already shown, to read its rows again; the results of a
// put-back survive that.
void ReviewWindow::showRun(qint64 run)
{
    if (run != m_run) {
        m_model->clearResults();
        // Another run's groups are worked out afresh; the same run's keep their ticks.
        m_model->clearGrouping();
    }
    m_run = run;
    // Row numbers may stand for other moves once the rows are replaced. Without this,
    // selectionChanged() could see the same number and leave the cleared pictures empty.
    m_largeRow = -1;
    m_pairView->clear();
    m_model->setRows(m_review->rows(run));
    // The proxy does not sort by itself, so the chosen order is applied again to the new rows.
    if (m_order->currentIndex() == 1)
        m_proxy->sort(ReviewTableModel::LikenessColumn, Qt::AscendingOrder);
    if (m_order->currentIndex() == 2)
        setGrouped();
    // This replaces whatever the status said, so a method that has something to report must write
    // it after showRun().
    m_status->setText(m_review->skippedLines() > 0
                          ? ReviewTexts::skippedLines(m_review->skippedLines())
                          : QString());
    selectionChanged();
}

void ReviewWindow::setLeastAlikeFirst(bool leastAlikeFirst)
{
    // The combo box holds the order. If it disagrees, it is set and its handler calls back here:
    // asked for true at index 0, the first call sets index 1 and returns, and the second finds
    // them equal and sorts.
    if (m_order->currentIndex() != (leastAlikeFirst ? 1 : 0)) {
        m_order->setCurrentIndex(leastAlikeFirst ? 1 : 0);
        return;
    }
    // A plan's order is made by its own model while it builds the rows, not by the proxy.
    if (m_plan) {
        rebuildPlan(-1);
        m_table->scrollToTop();
        return;
    }
    // Sorting by column -1 is Qt's way of returning to the source model's own order.
    if (leastAlikeFirst)
        m_proxy->sort(ReviewTableModel::LikenessColumn, Qt::AscendingOrder);
    else
        m_proxy->sort(-1);
    m_table->scrollToTop();
}

// View rows change with the sorting, so they are mapped to source rows, which is what the models
// take. The list ascends by source row whatever the order of the clicks: 5, 2 and 9 come back as
// 2, 5 and 9.
QList<int> ReviewWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(m_proxy->mapToSource(index).row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ReviewWindow::selectionChanged()
{
    if (m_plan) {
        planSelectionChanged();
        return;
    }
    const QList<int> rows = selectedRows();
    m_putBack->setEnabled(!rows.isEmpty());
    m_putBackRun->setEnabled(m_model->rowCountOfRun() > 0);
    // A swap needs exactly one row, whose moved file is still held and whose kept file is still in
    // the folder.
    bool canSwap = false;
    if (rows.size() == 1) {
        const ReviewModel::Row &row = m_model->row(rows.first());
        canSwap = row.state == MoveState::Held && row.kept.where == ReviewModel::Place::Folder;
    }
    m_keepOther->setEnabled(canSwap);
    m_putBackUnticked->setEnabled(m_model->isGrouped() && !m_model->untickedSeqs().isEmpty());

    const QModelIndex current = m_table->currentIndex();
    const int row = current.isValid() ? m_proxy->mapToSource(current).row() : -1;
    // The same row again, as when the selection grows around it, keeps its pictures. Whoever needs
    // them fetched afresh sets m_largeRow to -1 first.
    if (row == m_largeRow)
        return;
    m_largeRow = row;
    m_pairView->clear();
    if (row < 0)
        return;
    // Side 0 is the file that was moved and side 1 the one that was kept, here as in
    // pictureReady().
    for (int side = 0; side < 2; ++side) {
        ThumbnailLoader::Request request;
        // The top bit sets the large picture apart from the row's thumbnail in the same cache, so
        // the models' own keys must leave that bit clear.
        const quint64 key = kLargeKey | m_model->keyOf(row, side == 1);
        if (!m_model->requestFor(row, side == 1, request)) {
            m_pairView->setPicture(side, {}, ReviewTexts::state(MoveState::Missing));
            continue;
        }
        request.side = kLargeSide;
        request.otherName.clear();
        // A cached picture is shown at once; one that is not comes later through the loader's
        // ready signal, which ends in the same method.
        if (m_loader->cached(key))
            pictureReady(key);
        else
            m_loader->request(key, request);
    }
}

// Called for each picture the loader reports, thumbnails included, and these are passed over for
// want of the top bit. A large picture may also arrive after the user has gone on to another pair;
// its key then matches neither side and it is dropped.
void ReviewWindow::pictureReady(quint64 key)
{
    if (m_plan && (key & kLargeKey)) {
        // This relies on the plan model's key for a file being the file's number: key 5 with the
        // top bit set gives file 5 again.
        const int file = int(key & ~kLargeKey);
        for (int side = 0; side < 2; ++side) {
            if (m_largeFiles[side] != file)
                continue;
            const ThumbnailLoader::Result *result = m_loader->cached(key);
            if (!result)
                return;
            PlanTexts::PairSide part = PlanTexts::PairSide::Moves;
            // The kept file's caption depends on the pair's move, which is looked up through the
            // row of the file that would move. With no such move, the file is captioned as
            // staying.
            if (side == 1) {
                const int movedRow = m_planModel->rowOfFile(m_largeFiles[0]);
                const int move = movedRow >= 0 ? m_planModel->row(movedRow).move : -1;
                part = move >= 0 && m_plan->keptMoves(move) ? PlanTexts::PairSide::KeptMovesToo
                                                            : PlanTexts::PairSide::Stays;
            }
            m_pairView->setPicture(
                side, result->image,
                PlanTexts::pairCaption(part, QFile::decodeName(m_plan->files()[size_t(file)].name),
                                       ReviewTexts::picture(result->failure, result->naturalSize)));
        }
        return;
    }
    if (m_plan || !(key & kLargeKey) || m_largeRow < 0)
        return;
    const quint64 rowKey = key & ~kLargeKey;
    for (int side = 0; side < 2; ++side) {
        if (rowKey != m_model->keyOf(m_largeRow, side == 1))
            continue;
        const ThumbnailLoader::Result *result = m_loader->cached(key);
        if (!result)
            return;
        const ReviewModel::Row &row = m_model->row(m_largeRow);
        // A decode that came always knows its size.
        const QString caption = QFile::decodeName(side == 0 ? row.move.name : row.move.keptName) +
                                QLatin1Char('\n') +
                                ReviewTexts::picture(result->failure, result->naturalSize);
        m_pairView->setPicture(side, result->image, caption);
    }
}

// Reads the record again after files have moved and restores what the user had in view. Selection
// and scroll position are taken first, since filling the table anew would lose them. A failed
// refresh is reported, and the window is still redrawn from the model.
void ReviewWindow::reload()
{
    const int scrolled = m_table->verticalScrollBar()->value();
    const QList<int> rows = selectedRows();
    if (const OpenOutcome opened = m_review->refresh(); !opened.ready())
        showError(ReviewTexts::cannotOpen(QFile::decodeName(m_review->folder()), opened.number()));
    fillRuns();
    // fillRuns() leaves out the run that is already shown, so its rows are replaced here.
    showRun(m_run);
    // The remembered numbers are source rows, while the view selects by proxy rows, whose order
    // may have changed.
    for (int row : rows)
        m_table->selectionModel()->select(m_proxy->mapFromSource(m_model->index(row, 0)),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_table->verticalScrollBar()->setValue(scrolled);
}

// True means that a message was shown and the caller must stop. Despite the name, this holds for
// whatever outcome is not ready, not for a busy folder alone.
bool ReviewWindow::refuseIfBusy(const OpenOutcome &opened)
{
    if (opened.ready())
        return false;
    const QString folder = QFile::decodeName(m_plan ? m_plan->folder : m_review->folder());
    if (opened.kind() == OpenOutcome::Busy)
        showError(ScanMessages::folderBusy(folder));
    else
        showError(ReviewTexts::cannotOpen(folder, opened.number()));
    return true;
}

void ReviewWindow::showError(const QString &text)
{
    showBox(this, text);
}

// An empty list stands for the whole run, so callers that mean particular moves must check that
// they have some. Nothing in the table changes if the folder could not be opened.
void ReviewWindow::putBack(const QList<qint64> &seqs)
{
    const PutBack::Report report = PutBack::restore(m_review->folder(), m_run, seqs);
    if (refuseIfBusy(report.opened))
        return;
    // Results are stored by the move's number, not by its row. They outlast the reload because the
    // shown run stays the same.
    for (const Restorer::Outcome &outcome : report.outcomes)
        m_model->setResult(outcome.move.seq, ReviewTexts::outcome(outcome));
    reload();
    QString status = ReviewTexts::putBackSummary(Restorer::Counts::of(report.outcomes));
    if (report.journalError)
        status += ReviewTexts::journalNotWritten(report.journalError);
    // Written last, because the reload sets the status line itself.
    m_status->setText(status);
}

void ReviewWindow::putBackSelected()
{
    QList<qint64> seqs;
    for (int row : selectedRows())
        seqs.append(m_model->row(row).move.seq);
    // Without this check, a click with nothing selected would put back the whole run.
    if (!seqs.isEmpty())
        putBack(seqs);
}

void ReviewWindow::putBackRun()
{
    if (m_model->rowCountOfRun() > 0)
        putBack({});
}

void ReviewWindow::keepOther()
{
    const QList<int> rows = selectedRows();
    if (rows.size() != 1)
        return;
    const ReviewModel::Row row = m_model->row(rows.first());
    const PairSwap::Report report =
        PairSwap::swap(m_review->folder(), m_run, row.move.seq, row.kept.name);
    if (refuseIfBusy(report.opened))
        return;
    // The text starts as the result of the put-back. It gives way to the changed-file message
    // where the kept file changed, and otherwise, if the second move was attempted, to whether
    // that one succeeded.
    QString text = ReviewTexts::outcome(report.putBack);
    if (report.keptChanged) {
        text = ReviewTexts::keptChanged(QFile::decodeName(row.kept.name), m_run,
                                        report.putBack.restored);
    } else if (report.attempted) {
        const QString kept = QFile::decodeName(row.kept.name);
        text = report.move.moved ? ReviewTexts::swapped(kept)
                                 : ReviewTexts::swapFailed(kept, report.move.systemError);
    }
    m_model->setResult(row.move.seq, text);
    reload();
    // The reload has overwritten the status, so the row's text is repeated there.
    m_status->setText(text);
}

// Builds the plan's rows in the combo's order, then selects the given file wherever it has landed;
// -1 selects none. Forgetting the large pair first makes planSelectionChanged() fetch the pictures
// again, even for the same two files.
void ReviewWindow::rebuildPlan(int selectFile)
{
    m_largeFiles[0] = m_largeFiles[1] = -1;
    m_pairView->clear();
    m_planModel->rebuild(m_order->currentIndex() == 1);
    const int row = selectFile >= 0 ? m_planModel->rowOfFile(selectFile) : -1;
    if (row >= 0)
        m_table->selectRow(m_proxy->mapFromSource(m_planModel->index(row, 0)).row());
    planSelectionChanged();
}

void ReviewWindow::planSelectionChanged()
{
    const QList<int> rows = selectedRows();
    // A row whose move is -1 has no move to turn round, so there is nothing to choose for it.
    m_keepThis->setEnabled(!m_applied && rows.size() == 1 &&
                           m_planModel->row(rows.first()).move >= 0);
    m_apply->setEnabled(!m_applied && m_plan->chosenCount() > 0);
    // Once the plan is applied the line carries the summary, which a later click must not replace.
    if (!m_applied) {
        m_status->setText(PlanTexts::chosen(m_plan->chosenCount(), qint64(m_plan->moves().size()),
                                            m_plan->stopped));
    }

    const QModelIndex current = m_table->currentIndex();
    const int row = current.isValid() ? m_proxy->mapToSource(current).row() : -1;
    // A row with a move shows both files, another row just the kept side: file 4 moving in favour
    // of file 2 gives 4 and 2, and the row of file 2 itself gives -1 and 2.
    int files[2] = {-1, -1};
    if (row >= 0) {
        const PlanTableModel::Row &r = m_planModel->row(row);
        if (r.move >= 0) {
            files[0] = r.file;
            files[1] = m_plan->moves()[size_t(r.move)].kept;
        } else {
            files[1] = r.file;
        }
    }
    // Changed cells lead here as well, and ticking a row should not make its pictures flicker or
    // load again.
    if (files[0] == m_largeFiles[0] && files[1] == m_largeFiles[1])
        return;
    m_largeFiles[0] = files[0];
    m_largeFiles[1] = files[1];
    m_pairView->clear();
    for (int side = 0; side < 2; ++side) {
        if (files[side] < 0)
            continue;
        ThumbnailLoader::Request request = m_planModel->requestFor(files[side]);
        request.side = kLargeSide;
        const quint64 key = kLargeKey | m_planModel->keyOf(files[side]);
        if (m_loader->cached(key))
            pictureReady(key);
        else
            m_loader->request(key, request);
    }
}

void ReviewWindow::keepSelected()
{
    const QList<int> rows = selectedRows();
    if (m_applied || rows.size() != 1)
        return;
    const PlanTableModel::Row r = m_planModel->row(rows.first());
    if (r.move < 0)
        return;
    // The plan is changed first and the rows follow from it. The same file is then selected again,
    // as its row may be a different one.
    m_plan->keep(r.file);
    rebuildPlan(r.file);
}

void ReviewWindow::setKeepRule(KeepRule rule)
{
    if (m_applied)
        return;
    // As with the order, the combo box is brought into line first and its handler makes the second
    // call, which does the work once.
    if (m_keepRule->currentIndex() != (rule == KeepRule::Pixels ? 1 : 0)) {
        m_keepRule->setCurrentIndex(rule == KeepRule::Pixels ? 1 : 0);
        return;
    }
    m_plan->setKeepRule(rule);
    // Remembered for the next plan; a store that cannot be written only forgets it.
    m_store.setKeepRule(rule == KeepRule::Pixels ? SettingsStore::KeepPixels
                                                 : SettingsStore::KeepBytes);
    rebuildPlan(-1);
}

// Carries out the ticked moves, once per window. If the folder was replaced or cannot be opened,
// it returns before m_applied is set, so the plan stays open to changes and to another try.
void ReviewWindow::applyPlan()
{
    if (m_applied || m_plan->chosenCount() == 0)
        return;
    const PlanApply::Report report = PlanApply::apply(*m_plan);
    if (report.otherFolder) {
        showError(PlanTexts::folderReplaced(QFile::decodeName(m_plan->folder)));
        return;
    }
    if (refuseIfBusy(report.opened))
        return;
    // Set before planSelectionChanged() runs below, which then turns off both buttons and leaves
    // the status line alone.
    m_applied = true;
    for (const PlanApply::Outcome &outcome : report.outcomes)
        m_planModel->setResult(outcome.move, PlanTexts::outcome(outcome));
    // The ticks and the keep rule now describe what was done, so they are locked.
    m_planModel->setTicksEnabled(false);
    m_keepRule->setEnabled(false);
    planSelectionChanged();
    m_status->setText(PlanTexts::summary(report));
}

void ReviewWindow::setGrouped()
{
    if (m_plan)
        return;
    // Setting the index runs the combo's handler, which calls this method again with the index in
    // place.
    if (m_order->currentIndex() != 2) {
        m_order->setCurrentIndex(2);
        return;
    }
    // Groups are worked out once and kept, so the user's ticks survive a reload of the same run.
    // showRun() clears them when another run is chosen.
    if (!m_model->isGrouped())
        m_model->setGrouping(
            RunGroups::of(m_model->rows(), m_review->folderFd(), m_review->holdingFd()));
    // Room for the tick beside the thumbnail.
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    m_table->setColumnWidth(ReviewTableModel::MovedColumn, em * 18);
    m_proxy->setSortRole(ReviewTableModel::GroupOrderRole);
    // The model gives each row its place under GroupOrderRole, so this sorts by group and not by
    // the text of the column.
    m_proxy->sort(ReviewTableModel::MovedColumn, Qt::AscendingOrder);
    m_putBackUnticked->show();
    // Forces selectionChanged() to fetch the larger pair anew, even where the current source row
    // is the same.
    m_largeRow = -1;
    selectionChanged();
}

void ReviewWindow::putBackUnticked()
{
    const QList<qint64> seqs = m_model->untickedSeqs();
    // An empty list would mean the whole run to putBack(), the opposite of having everything
    // ticked.
    if (!seqs.isEmpty())
        putBack(seqs);
}

} // namespace tovix
