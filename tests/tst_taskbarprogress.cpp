// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fixtures.h"
#include "tests/support/messageboxwatcher.h"
#include "tests/support/privatebus.h"
#include "tests/support/windowprobe.h"
#include "window/form1.h"
#include "window/taskbarprogress.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tovix;

using WindowProbe::control;

namespace {

// One received signal, reduced to the two properties the tests compare. The defaults match what
// take() records when a property is absent.
struct Update
{
    double progress = -1;
    bool visible = false;
    bool operator==(const Update &other) const
    {
        // qFuzzyCompare works on relative difference, so comparing 0 with a tiny value would fail;
        // adding 1 to both sides makes the bar's 0 comparable.
        return qFuzzyCompare(1 + progress, 1 + other.progress) && visible == other.visible;
    }
};

// Everything sent on the launcher-entry interface, as a dock receives it.
class Listener : public QObject
{
    Q_OBJECT
public:
    explicit Listener(const QDBusConnection &bus) : m_bus(bus)
    {
        // Empty service and path match any sender and any object, so the sender's path need not be
        // known beforehand and can be checked afterwards from paths.
        m_bus.connect(QString(), QString(), TaskbarProgress::interfaceName(),
                      QStringLiteral("Update"), this, SLOT(take(QDBusMessage)));
    }
    // The three lists grow together in take(), so the same index in each belongs to the same
    // signal.
    QList<Update> updates;
    QStringList paths;
    QStringList uris;
    // Waits until the clearing update arrives.
    bool waitForClear()
    {
        // Runs the event loop while waiting, which lets queued signals reach take(). An empty list
        // does not count as cleared, so the wait cannot end before the first update. The result is
        // false if the wait times out.
        return QTest::qWaitFor([this] { return !updates.isEmpty() && !updates.last().visible; });
    }

private slots:
    void take(const QDBusMessage &message)
    {
        const QList<QVariant> args = message.arguments();
        paths << message.path();
        uris << args.value(0).toString();
        // The second argument arrives still marshalled as a D-Bus map, so it needs qdbus_cast
        // before its keys can be looked up.
        const auto properties = qdbus_cast<QVariantMap>(args.value(1));
        updates << Update{properties.value(QStringLiteral("progress"), -1).toDouble(),
                          properties.value(QStringLiteral("progress-visible")).toBool()};
    }

private:
    QDBusConnection m_bus;
};

} // namespace

namespace QTest {
// QCOMPARE uses this to print updates that differ, and frees the returned string itself, hence the
// qstrdup. It has to stand before the first comparison of updates.
template <> char *toString(const Update &u)
{
    return qstrdup(qPrintable(QStringLiteral("(%1, %2)").arg(u.progress).arg(u.visible)));
}
} // namespace QTest

// The taskbar entry's progress, read from a private session bus that this
// test starts, as a dock would read it.
class TestTaskbarProgress : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runShowsProgressThenClears();
    void stopClears();
    void longRunSendsAtMostAThousandSteps();
    void noBusIsSilent();

private:
    // A window on the private bus, with a folder of four copies of a picture.
    struct Session
    {
        // Member order matters: the form is built from storeDir's path, and since members are
        // destroyed in reverse, the form is gone before either temporary folder is removed.
        QTemporaryDir storeDir;
        QTemporaryDir pictures;
        Form1 form{SettingsStore(storeDir.path())};
        MessageBoxWatcher boxes;
        Session()
        {
            WindowProbe::writeFourCopies(pictures.path());
            form.show();
            WindowProbe::typeFolder(form, pictures.path());
        }
    };

    PrivateBus m_bus;
    QString m_address;
};

void TestTaskbarProgress::initTestCase()
{
    // start() hands back the reason for a failure, and an empty string when the bus is running.
    const QString why = m_bus.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_address = m_bus.address();
    QVERIFY(!m_address.isEmpty());
    // Read by the first use of the session bus, which comes after this.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void TestTaskbarProgress::runShowsProgressThenClears()
{
    // Connected before the window exists, so the run's first update is not missed. Each test uses
    // its own connection name, as Qt keeps connections by name.
    Listener listener(QDBusConnection::connectToBus(m_address, QStringLiteral("dock1")));
    Session s;
    QTest::mouseClick(control<QPushButton>(s.form, "CmdStart"), Qt::LeftButton);
    QCOMPARE(s.boxes.boxes.size(), 1);
    QVERIFY(listener.waitForClear());

    // Four files, six pairs: after each outer position 3, 5, 6 and 6 passed.
    const QList<Update> expected = {{0, true}, {0.5, true}, {5.0 / 6, true}, {1, true}, {0, false}};
    // The pairs passed give 3/6 = 0.5, 5/6 and 6/6 = 1. The fourth position leaves the count at 6,
    // and 1 is expected only once: an unchanged value is not sent again.
    QCOMPARE(listener.updates, expected);
    for (const QString &uri : listener.uris)
        QCOMPARE(uri, QStringLiteral("application://tovix.desktop"));
    QVERIFY(
        listener.paths.first().startsWith(QStringLiteral("/com/canonical/unity/launcherentry/")));
    // Every signal must come from the same object path as the first.
    QCOMPARE(listener.paths.count(listener.paths.first()), listener.paths.size());
}

void TestTaskbarProgress::stopClears()
{
    Listener listener(QDBusConnection::connectToBus(m_address, QStringLiteral("dock2")));
    Session s;
    auto *poll = new QTimer(&s.form);
    // The click on CmdStart returns only when the run is over, so CmdStop has to be pressed from a
    // timer that fires while the run handles events. Text in Label4 is the sign to press it.
    QObject::connect(poll, &QTimer::timeout, &s.form, [&s, poll] {
        if (control<QLabel>(s.form, "Label4")->text().isEmpty())
            return;
        // Stopped before the click, so that events handled during the click cannot press CmdStop
        // again.
        poll->stop();
        QTest::mouseClick(control<QPushButton>(s.form, "CmdStop"), Qt::LeftButton);
    });
    poll->start(0);
    QTest::mouseClick(control<QPushButton>(s.form, "CmdStart"), Qt::LeftButton);
    QVERIFY(listener.waitForClear());
    // A slow build may pass a row before the click lands; whatever came
    // between, the run starts at nothing shown and its stop clears the bar.
    QVERIFY(listener.updates.size() >= 2);
    QCOMPARE(listener.updates.first(), (Update{0, true}));
    QCOMPARE(listener.updates.last(), (Update{0, false}));
}

void TestTaskbarProgress::longRunSendsAtMostAThousandSteps()
{
    Listener listener(QDBusConnection::connectToBus(m_address, QStringLiteral("dock3")));
    TaskbarProgress taskbar;
    // The total is 4999950000 pairs, too many for 32 bits, hence the LL.
    const qint64 total = 100000LL * 99999 / 2;
    taskbar.runStarted({});
    // The pairs still to come after a position are (n - position)(n - 1 - position) / 2, taken
    // from the total. Position 1 gives 4999950000 - 4999850001 = 99999 passed; the last two
    // positions both give the total.
    for (qint64 position = 1; position <= 100000; ++position)
        taskbar.progress(total - (100000 - position) * (99999 - position) / 2, total);
    taskbar.runFinished(100000, 0, 0, false);
    QVERIFY(listener.waitForClear());

    // One update for the start at 0, up to a thousand steps, and one that clears the bar make
    // 1002.
    QVERIFY2(listener.updates.size() <= 1002, qPrintable(QString::number(listener.updates.size())));
    QCOMPARE(listener.updates.at(listener.updates.size() - 2), (Update{1, true}));
    // The closing update falls back to 0 and is left out; before it, progress must rise strictly,
    // so no value is sent twice.
    for (int i = 1; i < listener.updates.size() - 1; ++i)
        QVERIFY(listener.updates[i].progress > listener.updates[i - 1].progress);
}

void TestTaskbarProgress::noBusIsSilent()
{
    // This is the test's real check: from here on any warning fails it, including one from the
    // connection attempt or from the calls at the end.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    QVERIFY(!none.isConnected());
    TaskbarProgress taskbar(none);
    taskbar.runStarted({});
    taskbar.progress(1, 2);
    taskbar.runFinished(2, 0, 0, false);
}

QTEST_MAIN(TestTaskbarProgress)
#include "tst_taskbarprogress.moc"
