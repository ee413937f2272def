// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the review window on Xvfb, kept in the build tree's artifacts/:
// idle, a pair selected, grouped with ticks, after a put-back, in a dark palette, at a 12-point
// font; and the plan before anything moves, at 10 and 12 points and dark.

#include "tests/support/planwindowfixtures.h"
#include "tests/support/reviewwindowfixtures.h"
#include "window/plantablemodel.h"
#include "window/reviewtablemodel.h"
#include "window/reviewwindow.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace tovix;

class TestReviewScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pictures();
    void planPictures();

private:
    QString artefact(const QString &name) const { return QDir(m_dir).filePath(name); }
    // Set by initTestCase, which Qt Test runs before the pictures are taken.
    QString m_dir;
};

// Fails if the variable is not set, and Qt Test then does not go on to pictures().
void TestReviewScreenshots::initTestCase()
{
    m_dir = qEnvironmentVariable("TOVIX_ARTIFACTS");
    QVERIFY2(!m_dir.isEmpty(), "TOVIX_ARTIFACTS names the folder for the pictures");
    QVERIFY(QDir().mkpath(m_dir));
}

namespace {

// Setting a role without a group sets it for active, inactive and disabled alike, so disabled text
// is as bright as the rest here. Roles not named keep their defaults.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(50, 50, 54));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(42, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// A look the pictures are taken in, named by their files' suffix: the dark
// palette or not, and a font size (0: the application's own).
struct Look
{
    const char *suffix;
    bool dark;
    int points;
};

// Runs `take` in each look, the application's palette and font set for it
// and put back after; the first failure ends the round.
template <typename Take> void inEachLook(std::initializer_list<Look> looks, Take take)
{
    for (const Look &look : looks) {
        const QPalette oldPalette = QApplication::palette();
        const QFont oldFont = QApplication::font();
        if (look.dark)
            QApplication::setPalette(darkPalette());
        if (look.points) {
            QFont font = oldFont;
            font.setPointSize(look.points);
            QApplication::setFont(font);
        }
        take(look);
        QApplication::setPalette(oldPalette);
        QApplication::setFont(oldFont);
        if (QTest::currentTestFailed())
            return;
    }
}

// Runs the event loop until both picture columns of the first rows have an image, and returns
// false if that takes longer than qWaitFor's default timeout.
bool waitForPictures(ReviewWindow &window, int rows)
{
    return QTest::qWaitFor([&] {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 2; ++c)
                if (window.tableModel()->index(r, c).data(Qt::DecorationRole).isNull())
                    return false;
        return true;
    });
}

} // namespace

void TestReviewScreenshots::pictures()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    inEachLook({{"", false, 0}, {"-dark", true, 0}, {"-12pt", false, 12}}, [&](const Look &look) {
        ReviewFolder folder;
        QCOMPARE(folder.runOnPairs(6), 6);
        std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
        QVERIFY(window);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(waitForPictures(*window, 4));
        const QString suffix = QString::fromLatin1(look.suffix);
        if (!look.dark && !look.points)
            QVERIFY(window->grab().save(artefact(QStringLiteral("review-idle.png"))));
        window->table()->selectRow(1);
        QTest::qWait(400); // the larger pictures come
        QVERIFY(window->grab().save(artefact(QStringLiteral("review-selected%1.png").arg(suffix))));
        if (!look.dark && !look.points) {
            window->setGrouped();
            QTest::qWait(300);
            QVERIFY(window->grab().save(artefact(QStringLiteral("review-grouped.png"))));
            window->setLeastAlikeFirst(false);
            QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("putBack")),
                              Qt::LeftButton);
            QVERIFY(waitForPictures(*window, 4));
            QTest::qWait(300);
            QVERIFY(window->grab().save(artefact(QStringLiteral("review-put-back.png"))));
        }
    });
}

namespace {

// Groups of every kind: pairs resized, a byte copy, a chain through a file
// that moves too, and a look-alike of other proportions.
void planFolder(ScratchFolder &folder)
{
    using namespace Fixtures;
    for (int i = 1; i <= 3; ++i) {
        const QByteArray stem = "photo" + QByteArray::number(i);
        folder.add(stem + ".jpg", encode(pattern(i, QSize(320, 240)), "jpg", 95));
        folder.add(stem + " small.jpg", encode(pattern(i, QSize(160, 120)), "jpg", 80));
    }
    const QByteArray scan = encode(pattern(7, QSize(200, 150)), "bmp");
    folder.add("scan.bmp", scan + "longer");
    folder.add("scan copy.bmp", scan);
    folder.add("scan copy 2.bmp", scan);
    const QByteArray logo = encode(pattern(8, QSize(96, 96)), "bmp");
    folder.add("logo.bmp", logo);
    folder.add("logo (1).bmp", logo);
    folder.add("wide.jpg", encode(pattern(5, QSize(300, 150)), "jpg", 95));
    folder.add("wide crop.jpg", encode(pattern(5, QSize(290, 150)), "jpg", 70));
}

bool waitForPlanPictures(ReviewWindow &window, int rows)
{
    return QTest::qWaitFor([&] {
        for (int r = 0; r < rows; ++r)
            if (window.planModel()
                    ->index(r, PlanTableModel::FileColumn)
                    .data(Qt::DecorationRole)
                    .isNull())
                return false;
        return true;
    });
}

} // namespace

void TestReviewScreenshots::planPictures()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    inEachLook(
        {{"-10pt", false, 10}, {"-12pt", false, 12}, {"-dark", true, 10}}, [&](const Look &look) {
            ReviewFolder folder;
            planFolder(folder);
            QTemporaryDir store;
            ReviewWindow window(dryRunPlan(folder), SettingsStore(store.path()));
            QVERIFY(window.plan()->moves().size() >= 5);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(waitForPlanPictures(window, 4));
            // Every column, 結果 the last, in view at the window's first size.
            QCOMPARE(window.table()->horizontalScrollBar()->maximum(), 0);
            window.table()->selectRow(1);
            QTest::qWait(400); // the larger pictures come
            QVERIFY(window.grab().save(
                artefact(QStringLiteral("plan%1.png").arg(QString::fromLatin1(look.suffix)))));
        });
}

QTEST_MAIN(TestReviewScreenshots)
#include "tst_reviewscreenshots.moc"
