// SPDX-License-Identifier: GPL-3.0-or-later
// The window's plan: 確認してから移動する on, 開始 moves nothing and shows
// the plan; its ticks, the file kept and the keep rule decide exactly which
// moves 移動する makes; a file changed since the plan is left and said.

#include "scan/record/movejournal.h"
#include "scan/record/reviewmodel.h"
#include "scan/run/scanengine.h"
#include "tests/support/colourfixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/planwindowfixtures.h"
#include "tests/support/recordinghost.h"
#include "tests/support/windowprobe.h"
#include "window/form1.h"
#include "window/plantablemodel.h"
#include "window/reviewtablemodel.h"
#include "window/reviewwindow.h"
#include "window/rungroups.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace tovix;

using namespace Fixtures;

namespace {

// The pictures of a folder, without the journal.
QList<QByteArray> picturesIn(const QByteArray &folder)
{
    QList<QByteArray> pictures;
    for (const QByteArray &name : namesIn(folder))
        if (name.endsWith(".bmp") || name.endsWith(".jpg"))
            pictures << name;
    return pictures;
}

// The table's row of a file, through the view's own model.
int rowOf(ReviewWindow &window, const QByteArray &name)
{
    const Plan &plan = *window.plan();
    for (size_t f = 0; f < plan.files().size(); ++f)
        if (plan.files()[f].name == name)
            return window.planModel()->rowOfFile(int(f));
    return -1;
}

QModelIndex viewIndex(ReviewWindow &window, const QByteArray &name, int column)
{
    QAbstractItemModel *shown = window.table()->model();
    const int row = rowOf(window, name);
    return row < 0 ? QModelIndex() : shown->index(row, column);
}

void clickButton(ReviewWindow &window, const char *name)
{
    auto *button = window.findChild<QPushButton *>(QLatin1String(name));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestPlanWindow : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase();
    void startWithTheModeOnMovesNothingAndShowsThePlan();
    void applyMakesExactlyTheTickedMoves();
    void aFileChangedSinceThePlanIsLeftAndSaid();
    void keepRuleChosenInTheWindowAndRemembered();
    void aFinishedRunGroupedTickedAndCorrected();
    void aFinishedRunTicksAsItsDryRunPlan();
};

void TestPlanWindow::startWithTheModeOnMovesNothingAndShowsThePlan()
{
    ScratchFolder folder;
    folder.addPair("a.bmp", "a copy.bmp", 1);
    folder.addPair("b.bmp", "b copy.bmp", 2);
    QTemporaryDir store;
    {
        // Off by default, and nothing written until it is chosen.
        Form1 form{SettingsStore(store.path())};
        auto *mode = form.findChild<QAction *>(QStringLiteral("PlanFirstAction"));
        QVERIFY(mode && mode->isCheckable() && !mode->isChecked());
        QVERIFY(!QFile::exists(SettingsStore(store.path()).filePath(QStringLiteral("Tovix"))));
        mode->trigger();
        QVERIFY(SettingsStore(store.path()).planFirst());
    }
    Form1 form{SettingsStore(store.path())};
    auto *mode = form.findChild<QAction *>(QStringLiteral("PlanFirstAction"));
    QVERIFY(mode->isChecked());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    WindowProbe::typeFolder(form, QFile::decodeName(folder.root));
    MessageBoxWatcher boxes;
    QTest::mouseClick(WindowProbe::control<QPushButton>(form, "CmdStart"), Qt::LeftButton);
    // The run's summary as always, then the plan, with nothing moved.
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.texts().first().contains(QStringLiteral("重複ファイル数\t2")));
    QCOMPARE(picturesIn(folder.root),
             (QList<QByteArray>{"a copy.bmp", "a.bmp", "b copy.bmp", "b.bmp"}));
    QCOMPARE(picturesIn(folder.holding()), QList<QByteArray>{});
    QCOMPARE(WindowProbe::state(form), WindowProbe::idle());
    auto *plan = form.findChild<ReviewWindow *>();
    QVERIFY(plan && plan->isPlan() && plan->isVisible());
    QCOMPARE(plan->plan()->moves().size(), size_t(2));
    QCOMPARE(plan->planModel()->rowCount(), 4);
    const QModelIndex agreement = viewIndex(*plan, "a copy.bmp", PlanTableModel::AgreementColumn);
    QCOMPARE(agreement.data().toString(), QStringLiteral("144 / 144 点が一致"));
    QCOMPARE(
        viewIndex(*plan, "a copy.bmp", PlanTableModel::TickColumn).data(Qt::CheckStateRole).toInt(),
        int(Qt::Checked));
    plan->close();

    // Off again: 開始 moves as it always has.
    mode->trigger();
    QVERIFY(!SettingsStore(store.path()).planFirst());
    QTest::mouseClick(WindowProbe::control<QPushButton>(form, "CmdStart"), Qt::LeftButton);
    QCOMPARE(picturesIn(folder.holding()), (QList<QByteArray>{"a copy.bmp", "b copy.bmp"}));
    QVERIFY(!form.findChild<ReviewWindow *>() || !form.findChild<ReviewWindow *>()->isVisible());
}

void TestPlanWindow::applyMakesExactlyTheTickedMoves()
{
    struct Case
    {
        const char *what;
        std::function<void(ReviewWindow &)> choose;
        QList<QByteArray> held;
    };
    const QList<Case> cases = {
        {"every first tick", [](ReviewWindow &) {}, {"p1 copy.bmp", "p2 copy.bmp", "p3 copy.bmp"}},
        {"one move unticked",
         [](ReviewWindow &w) {
             QVERIFY(w.table()->model()->setData(
                 viewIndex(w, "p2 copy.bmp", PlanTableModel::TickColumn), Qt::Unchecked,
                 Qt::CheckStateRole));
         },
         {"p1 copy.bmp", "p3 copy.bmp"}},
        {"another file kept",
         [](ReviewWindow &w) {
             w.table()->selectRow(viewIndex(w, "p3 copy.bmp", 0).row());
             clickButton(w, "keepThis");
             // The copy now stays at the head of its group; the original moves.
             QCOMPARE(viewIndex(w, "p3 copy.bmp", PlanTableModel::TickColumn).data().toString(),
                      QStringLiteral("残す"));
         },
         {"p1 copy.bmp", "p2 copy.bmp", "p3.bmp"}},
    };
    for (const Case &c : cases) {
        ScratchFolder folder;
        for (int i = 1; i <= 3; ++i)
            folder.addPair("p" + QByteArray::number(i) + ".bmp",
                           "p" + QByteArray::number(i) + " copy.bmp", i);
        QTemporaryDir store;
        ReviewWindow window(dryRunPlan(folder), SettingsStore(store.path()));
        window.show();
        c.choose(window);
        if (QTest::currentTestFailed())
            QFAIL(c.what);
        clickButton(window, "apply");
        QVERIFY2(picturesIn(folder.holding()) == c.held, c.what);
        QCOMPARE(picturesIn(folder.root).size() + c.held.size(), qsizetype(6));
        // One run on record, as a run's moves are.
        ReviewModel review;
        QCOMPARE(review.open(folder.root), OpenOutcome());
        QCOMPARE(review.runs().size(), qsizetype(1));
        QCOMPARE(review.runs().first().moved, qint64(c.held.size()));
        // Made once: the ticks and 移動する are done with.
        QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("apply"))->isEnabled());
    }
}

void TestPlanWindow::aFileChangedSinceThePlanIsLeftAndSaid()
{
    ScratchFolder folder;
    folder.addPair("p1.bmp", "p1 copy.bmp", 1);
    folder.addPair("p2.bmp", "p2 copy.bmp", 2);
    QTemporaryDir store;
    ReviewWindow window(dryRunPlan(folder), SettingsStore(store.path()));
    window.show();
    QVERIFY(folder.write("p1 copy.bmp", encode(pattern(9), "bmp")));
    clickButton(window, "apply");
    QCOMPARE(picturesIn(folder.holding()), QList<QByteArray>{"p2 copy.bmp"});
    QVERIFY(exists(folder.path("p1 copy.bmp")));
    const QString said =
        viewIndex(window, "p1 copy.bmp", PlanTableModel::ResultColumn).data().toString();
    QVERIFY2(said.contains(QStringLiteral("変更されたため、移動しませんでした")), qPrintable(said));
    QVERIFY(viewIndex(window, "p2 copy.bmp", PlanTableModel::ResultColumn)
                .data()
                .toString()
                .contains(QStringLiteral("移動しました")));
}

void TestPlanWindow::keepRuleChosenInTheWindowAndRemembered()
{
    // The larger picture in fewer bytes: the two rules keep different files.
    ScratchFolder folder;
    folder.add("large.jpg", encode(pattern(4, QSize(256, 192)), "jpg", 95));
    folder.add("small.bmp", encode(pattern(4, QSize(64, 48)), "bmp"));
    QVERIFY(readFile(folder.path("large.jpg")).size() < readFile(folder.path("small.bmp")).size());
    QTemporaryDir store;
    ReviewWindow window(dryRunPlan(folder), SettingsStore(store.path()));
    window.show();
    QCOMPARE(viewIndex(window, "small.bmp", PlanTableModel::TickColumn).data().toString(),
             QStringLiteral("残す"));
    auto *rule = window.findChild<QComboBox *>(QStringLiteral("keepRule"));
    QVERIFY(rule);
    rule->setCurrentIndex(1);
    QCOMPARE(SettingsStore(store.path()).keepRule(), QStringLiteral("pixels"));
    QCOMPARE(viewIndex(window, "large.jpg", PlanTableModel::TickColumn).data().toString(),
             QStringLiteral("残す"));
    clickButton(window, "apply");
    QCOMPARE(picturesIn(folder.holding()), QList<QByteArray>{"small.bmp"});
}

void TestPlanWindow::aFinishedRunGroupedTickedAndCorrected()
{
    // Two true copies, and a look-alike of other proportions the run moved too.
    ScratchFolder folder;
    folder.addPair("p1.bmp", "p1 copy.bmp", 1);
    folder.addPair("p2.bmp", "p2 copy.bmp", 2);
    folder.add("wide.jpg", encode(pattern(5, QSize(300, 150)), "jpg", 95));
    folder.add("wide crop.jpg", encode(pattern(5, QSize(290, 150)), "jpg", 70));
    {
        RecordingHost host;
        host.folder = QFile::decodeName(folder.root);
        ScanEngine engine(host);
        MoveJournal journal(FileSystem::real(), FlushThread::Mode::Inline);
        engine.addObserver(&journal);
        engine.startTimer();
        engine.performRun();
        QCOMPARE(engine.DupCount(), qint64(3));
    }
    std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    // Without the grouped order the review has no ticks, as it always had.
    QAbstractItemModel *shown = window->table()->model();
    QVERIFY(!shown->index(0, ReviewTableModel::MovedColumn).data(Qt::CheckStateRole).isValid());
    window->setGrouped();
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("putBackUnticked"))->isVisible());
    // The look-alike unticked, the copies ticked, as a plan would have them.
    QMap<QByteArray, int> ticks;
    for (int r = 0; r < shown->rowCount(); ++r) {
        const QModelIndex moved = shown->index(r, ReviewTableModel::MovedColumn);
        const QByteArray name = moved.data().toString().section(QLatin1Char('\n'), 0, 0).toUtf8();
        ticks.insert(name, moved.data(Qt::CheckStateRole).toInt());
    }
    QCOMPARE(ticks.size(), 3);
    QCOMPARE(ticks.value("p1 copy.bmp"), int(Qt::Checked));
    QCOMPARE(ticks.value("p2 copy.bmp"), int(Qt::Checked));
    const QByteArray lookAlike = ticks.contains("wide crop.jpg") ? "wide crop.jpg" : "wide.jpg";
    QCOMPARE(ticks.value(lookAlike), int(Qt::Unchecked));
    // One copy unticked by hand too: both put back, the other copy stays held.
    for (int r = 0; r < shown->rowCount(); ++r) {
        const QModelIndex moved = shown->index(r, ReviewTableModel::MovedColumn);
        if (moved.data().toString().startsWith(QStringLiteral("p2 copy.bmp")))
            QVERIFY(shown->setData(moved, Qt::Unchecked, Qt::CheckStateRole));
    }
    clickButton(*window, "putBackUnticked");
    QCOMPARE(picturesIn(folder.holding()), QList<QByteArray>{"p1 copy.bmp"});
    QVERIFY(exists(folder.path(lookAlike)) && exists(folder.path("p2 copy.bmp")));
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("putBackUnticked"))->isEnabled());
}

// The journal keeps each move's colour distance and strict count, so the
// review of the run ticks what the plan of a dry run of the folder ticked:
// the greyscale version, which only its colours tell from a copy, unticked.
void TestPlanWindow::aFinishedRunTicksAsItsDryRunPlan()
{
    const Colourings pictures = colourings();
    ScratchFolder folder;
    folder.add("picture.bmp", encode(pictures.own, "bmp"));
    folder.add("resized.bmp", encode(pictures.own.scaled(160, 120, Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation),
                                     "bmp"));
    folder.add("grey.jpg", encode(pictures.grey, "jpg"));
    const Plan plan = dryRunPlan(folder);
    QMap<QByteArray, bool> planned;
    for (const PlanMove &move : plan.moves())
        planned.insert(plan.files()[size_t(move.moved)].name, move.chosen);
    QCOMPARE(planned, (QMap<QByteArray, bool>{{"resized.bmp", true}, {"grey.jpg", false}}));
    {
        RecordingHost host;
        host.folder = QFile::decodeName(folder.root);
        ScanEngine engine(host);
        MoveJournal journal(FileSystem::real(), FlushThread::Mode::Inline);
        engine.addObserver(&journal);
        engine.startTimer();
        engine.performRun();
        QCOMPARE(engine.DupCount(), qint64(2));
    }
    ReviewModel review;
    QVERIFY(review.open(folder.root).ready());
    const QList<ReviewModel::Row> rows = review.rows(review.runs().first().id);
    QCOMPARE(rows.size(), 2);
    const RunGroups::Grouping grouping = RunGroups::of(rows, review.folderFd(), review.holdingFd());
    QMap<QByteArray, bool> reviewed;
    for (const ReviewModel::Row &row : rows) {
        QVERIFY2(row.move.pairSignals.strictAgreedPoints >= 0 &&
                     row.move.pairSignals.colourDifference >= 0,
                 row.move.name.constData());
        reviewed.insert(row.move.name, grouping.ticked.contains(row.move.seq));
    }
    QCOMPARE(reviewed, planned);
}

void TestPlanWindow::cleanupTestCase()
{
    // The runs' stores are written, their pools freed and the thumbnails
    // decoded on threads that may outlive the windows: all gone before the
    // process ends, as the program waits for them.
    QVERIFY(ScanEngine::waitForWorkersToLeave(60000));
}

QTEST_MAIN(TestPlanWindow)
#include "tst_planwindow.moc"
