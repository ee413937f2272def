// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/plan.h"
#include "scan/record/reviewmodel.h"
#include "window/settingsstore.h"
#include "window/thumbnailloader.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTreeWidget;

namespace tovix {

class PairView;
class PlanTableModel;
class ReviewTableModel;

// One folder's moves on record, to see and to undo: the runs newest first;
// the chosen run's moves, each pair of thumbnails side by side; the selected
// pair larger; and the put-backs, for the rows selected or the whole run, and
// the swap that keeps the other file of a pair. Or, opened on a plan, the
// moves a run would make, grouped, each with its tick, before any is made:
// any file of a group can be made the one that stays, and 移動する makes
// exactly the ticked moves.
class ReviewWindow : public QWidget
{
    Q_OBJECT
public:
    // The review of the folder, or nullptr after a message saying why not:
    // another run holds it, or it has nothing on record.
    static ReviewWindow *open(const QByteArray &folder, QWidget *parent = nullptr);
    ReviewWindow(std::unique_ptr<ReviewModel> model, QWidget *parent = nullptr);
    // The plan of a dry run; the keep rule chosen here is kept in the store.
    ReviewWindow(Plan plan, const SettingsStore &store, QWidget *parent = nullptr);
    ~ReviewWindow() override;

    bool isPlan() const { return m_plan != nullptr; }
    const Plan *plan() const { return m_plan.get(); }
    PlanTableModel *planModel() const { return m_planModel; }

    QTreeWidget *runList() const { return m_runs; }
    QTableView *table() const { return m_table; }
    ReviewTableModel *tableModel() const { return m_model; }
    ThumbnailLoader &loader() const { return *m_loader; }
    qint64 shownRun() const { return m_run; }
    // The source rows selected, in the table's order.
    QList<int> selectedRows() const;

    void putBackSelected();
    void putBackRun();
    void keepOther();
    void setLeastAlikeFirst(bool leastAlikeFirst);
    // The run's moves grouped as a plan is, each held move ticked as a plan's
    // first moves; the unticked put back.
    void setGrouped();
    void putBackUnticked();
    // The plan's own: the selected file stays in its group; the keep rule;
    // the ticked moves made.
    void keepSelected();
    void setKeepRule(KeepRule rule);
    void applyPlan();

private:
    void buildControls();
    void sizePlanColumns();
    void rebuildPlan(int selectFile);
    void planSelectionChanged();
    void showLarge(int side, quint64 key, const ThumbnailLoader::Request &request);
    void fillRuns();
    void showRun(qint64 run);
    void reload();
    void selectionChanged();
    void pictureReady(quint64 key);
    void putBack(const QList<qint64> &seqs);
    bool refuseIfBusy(const OpenOutcome &opened);
    void showError(const QString &text);

    std::unique_ptr<ReviewModel> m_review;
    std::unique_ptr<ThumbnailLoader> m_loader;
    ReviewTableModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    qint64 m_run = 0;
    int m_largeRow = -1;

    QTreeWidget *m_runs = nullptr;
    QComboBox *m_order = nullptr;
    QTableView *m_table = nullptr;
    PairView *m_pairView = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_putBack = nullptr;
    QPushButton *m_putBackRun = nullptr;
    QPushButton *m_keepOther = nullptr;
    QPushButton *m_putBackUnticked = nullptr;

    std::unique_ptr<Plan> m_plan;
    SettingsStore m_store;
    PlanTableModel *m_planModel = nullptr;
    // The files of the selected pair: the one that would move, the one kept.
    int m_largeFiles[2] = {-1, -1};
    bool m_applied = false;
    QComboBox *m_keepRule = nullptr;
    QPushButton *m_keepThis = nullptr;
    QPushButton *m_apply = nullptr;
};

} // namespace tovix
