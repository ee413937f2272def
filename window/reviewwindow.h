#pragma once

#include "scan/record/reviewmodel.h"

#include <QWidget>

#include <memory>

class PairView;
class QComboBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTreeWidget;
class ReviewTableModel;
class ThumbnailLoader;

// One folder's moves on record, to see and to undo: the runs newest first;
// the chosen run's moves, each pair of thumbnails side by side; the selected
// pair larger; and the put-backs, for the rows selected or the whole run, and
// the swap that keeps the other file of a pair.
class ReviewWindow : public QWidget
{
    Q_OBJECT
public:
    // The review of the folder, or nullptr after a message saying why not:
    // another run holds it, or it has nothing on record.
    static ReviewWindow *open(const QByteArray &folder, QWidget *parent = nullptr);
    ReviewWindow(std::unique_ptr<ReviewModel> model, QWidget *parent = nullptr);
    ~ReviewWindow() override;

    QTreeWidget *runList() const { return m_runs; }
    QTableView *table() const { return m_table; }
    ReviewTableModel *tableModel() const { return m_model; }
    ThumbnailLoader &loader() const { return *m_loader; }
    PairView *pairView() const { return m_pairView; }
    qint64 shownRun() const { return m_run; }
    // The source rows selected, in the table's order.
    QList<int> selectedRows() const;

    void putBackSelected();
    void putBackRun();
    void keepOther();
    void setLeastAlikeFirst(bool leastAlikeFirst);

private:
    void buildControls();
    void fillRuns();
    void showRun(qint64 run);
    void reload();
    void selectionChanged();
    void pictureReady(quint64 key);
    void putBack(const QList<qint64> &seqs);
    bool refuseIfBusy(int openError);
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
};
