// Pictures of the review window on Xvfb, kept in the build tree's artifacts/:
// idle, a pair selected, after a put-back, in a dark palette, at a 12-point font.

#include "tests/reviewwindowfixtures.h"
#include "window/reviewtablemodel.h"
#include "window/reviewwindow.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

// Takes the same window in three looks and saves five pictures: one with a pair selected for each
// look, and the idle and put-back ones for the plain look only.
class TestReviewScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pictures();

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
    // A fixed style keeps the pictures independent of the desktop's, and Fusion follows the
    // palette set below.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    struct Look
    {
        const char *suffix;
        bool dark;
        // Zero leaves the application's font as it is.
        int points;
    };
    for (const Look &look :
         {Look{"", false, 0}, Look{"-dark", true, 0}, Look{"-12pt", false, 12}}) {
        // A new folder for each look, because the plain look puts a file back.
        ReviewFolder folder;
        QCOMPARE(folder.runOnPairs(6), 6);
        // Palette and font belong to the whole application, so they are put back before the next
        // look.
        const QPalette oldPalette = QApplication::palette();
        const QFont oldFont = QApplication::font();
        if (look.dark)
            QApplication::setPalette(darkPalette());
        if (look.points) {
            QFont font = oldFont;
            font.setPointSize(look.points);
            QApplication::setFont(font);
        }
        {
            std::unique_ptr<ReviewWindow> window(ReviewWindow::open(folder.root));
            QVERIFY(window);
            // The unique_ptr owns the window; deletion on close would free it a second time.
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Four of the six rows, since rows outside the window need not have their pictures
            // loaded.
            QVERIFY(waitForPictures(*window, 4));
            const QString suffix = QString::fromLatin1(look.suffix);
            if (!look.dark && !look.points)
                QVERIFY(window->grab().save(artefact(QStringLiteral("review-idle.png"))));
            window->table()->selectRow(1);
            QTest::qWait(400); // the larger pictures come
            QVERIFY(
                window->grab().save(artefact(QStringLiteral("review-selected%1.png").arg(suffix))));
            if (!look.dark && !look.points) {
                QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("putBack")),
                                  Qt::LeftButton);
                QVERIFY(waitForPictures(*window, 4));
                QTest::qWait(300);
                QVERIFY(window->grab().save(artefact(QStringLiteral("review-put-back.png"))));
            }
        }
        QApplication::setPalette(oldPalette);
        QApplication::setFont(oldFont);
    }
}

QTEST_MAIN(TestReviewScreenshots)
#include "tst_reviewscreenshots.moc"
