// SPDX-License-Identifier: GPL-3.0-or-later
// A settings file the program cannot use: the window still opens with the
// defaults, and still closes, with at most one message that names the file.

#include "tests/support/childprocess.h"
#include "tests/support/messageboxwatcher.h"
#include "window/form1.h"
#include "window/settingsstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace tovix;

Q_DECLARE_METATYPE(std::function<void(const QString &)>)

namespace {

using ChildProcess::kNobody;

QByteArray garbage(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// What the window showed at load, and whether it closed: empty when all was
// as it should be, else what was wrong.
QString openAndClose(const QString &directory)
{
    MessageBoxWatcher watcher;
    QString wrong;
    {
        Form1 form{SettingsStore(directory)};
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            wrong += QStringLiteral("window not shown; ");
        const auto *text = form.findChild<QLineEdit *>(QStringLiteral("Text1"));
        const auto *itti = form.findChild<QCheckBox *>(QStringLiteral("ChkItti"));
        if (!text || !text->text().isEmpty())
            wrong += QStringLiteral("folder field not empty; ");
        if (!itti || itti->checkState() != Qt::Unchecked)
            wrong += QStringLiteral("exact-match switch not unticked; ");
        const std::pair<const char *, int> levels[] = {
            {"ScrIro", 30}, {"ScrSeido", 10}, {"ScrHantei", 80}};
        for (const auto &[name, value] : levels) {
            const auto *bar = form.findChild<QScrollBar *>(QLatin1String(name));
            if (!bar || bar->value() != value)
                wrong += QStringLiteral("%1 not at its default; ").arg(QLatin1String(name));
        }
        if (!form.close() || form.isVisible())
            wrong += QStringLiteral("window did not close; ");
    }
    if (watcher.boxes.size() > 1)
        wrong += QStringLiteral("%1 message boxes; ").arg(watcher.boxes.size());
    const QString file = SettingsStore(directory).filePath(QStringLiteral("Tovix"));
    for (const auto &box : watcher.boxes)
        if (!box.text.contains(file))
            wrong += QStringLiteral("message does not name the file: ") + box.text;
    return wrong;
}

// The same, in a fresh process that gives up root for "nobody": this test
// program started again with the folder in the environment (see main). A
// forked copy of a running GUI process would inherit locks held by threads
// it does not have.
QString openAndCloseAsNobody(const QString &directory)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("no pipe");
    const QByteArray probe = "TOVIX_SETTINGS_PROBE=" + QFile::encodeName(directory);
    std::vector<char *> environment;
    for (char **e = environ; *e; ++e)
        environment.push_back(*e);
    environment.push_back(const_cast<char *>(probe.constData()));
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char *arguments[] = {program, nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::execve(program, arguments, environment.data());
        ::_exit(5);
    }
    ::close(channel[1]);
    const ChildProcess::Output output = ChildProcess::collect(child, channel[0]);
    if (!output.succeeded())
        return QStringLiteral("child ended with status %1").arg(output.status);
    return QString::fromUtf8(output.bytes);
}

// The child's part: become nobody, make sure the file is out of reach, then
// open and close the window. Prints what was wrong, nothing when all was well.
int probeAsNobody(int argc, char **argv, const QString &directory)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        std::fputs("could not become nobody", stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QString wrong;
    if (QFile(SettingsStore(directory).filePath(QStringLiteral("Tovix"))).open(QIODevice::ReadOnly))
        wrong = QStringLiteral("the file is readable after all");
    else
        wrong = openAndClose(directory);
    std::fputs(wrong.toUtf8().constData(), stdout);
    return 0;
}

} // namespace

class TestBadSettings : public QObject
{
    Q_OBJECT
private slots:
    void windowOpensWithDefaultsAndCloses_data();
    void windowOpensWithDefaultsAndCloses();
};

void TestBadSettings::windowOpensWithDefaultsAndCloses_data()
{
    using Make = std::function<void(const QString &path)>;
    QTest::addColumn<Make>("make");
    QTest::addColumn<bool>("unprivileged");
    auto write = [](QByteArray content) {
        return Make([content](const QString &path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        });
    };
    QTest::newRow("binary garbage") << write(garbage(4096, 1)) << false;
    QTest::newRow("100 MB of garbage") << write(garbage(100 * 1024 * 1024, 2)) << false;
    // Past the size of any settings file: not read, so its entries are not taken.
    QTest::newRow("100 MB of settings")
        << write("[Setting]\nObject%20Folder=/home\nItti=1\nPadding=" +
                 QByteArray(100 * 1024 * 1024, 'x') + "\n")
        << false;
    QTest::newRow("no read permission") << Make([write](const QString &path) {
        write("[Setting]\nObject%20Folder=/home\nItti=1\n")(path);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
    }) << true;
    QTest::newRow("a folder in its place")
        << Make([](const QString &path) { QCOMPARE(::mkdir(QFile::encodeName(path), 0755), 0); })
        << false;
    // Opening a FIFO for reading waits for a writer that never comes.
    QTest::newRow("a FIFO in its place")
        << Make([](const QString &path) { QCOMPARE(::mkfifo(QFile::encodeName(path), 0644), 0); })
        << false;
}

void TestBadSettings::windowOpensWithDefaultsAndCloses()
{
    using Make = std::function<void(const QString &path)>;
    QFETCH(Make, make);
    QFETCH(bool, unprivileged);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    make(SettingsStore(dir.path()).filePath(QStringLiteral("Tovix")));
    if (QTest::currentTestFailed())
        return;
    if (unprivileged && ::geteuid() == 0) {
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        QCOMPARE(openAndCloseAsNobody(dir.path()), QString());
    } else {
        QCOMPARE(openAndClose(dir.path()), QString());
    }
}

int main(int argc, char **argv)
{
    if (const char *probe = std::getenv("TOVIX_SETTINGS_PROBE"))
        return probeAsNobody(argc, argv, QFile::decodeName(probe));
    QApplication app(argc, argv);
    TestBadSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_badsettings.moc"
