// The review page as a browser shows it: headless Chromium opens a page of
// real runs, every picture on it must load, and its copy-and-paste restore
// command must work in bash. A screenshot is kept in the build's artifacts/.

#include "tests/support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Fixtures;

namespace {

const QByteArray kShiftJis = "\x82\xa0.bmp";

// What the page's pictures and commands are once the browser has loaded
// them, base64 JSON in the DOM. Lazy pictures are asked for at once, so that
// those below the window count too.
const char kProbe[] = R"(<script>
const pictures = [...document.images];
for (const img of pictures) img.loading = 'eager';
Promise.all(pictures.map(img => img.complete ? 0 : new Promise(done => {
    img.onload = img.onerror = done;
}))).then(() => {
    const found = {
        pictures: pictures.map(img => ({src: img.getAttribute('src'),
                                        width: img.naturalWidth, height: img.naturalHeight})),
        none: document.querySelectorAll('.none').length,
        commands: [...document.querySelectorAll('.command')].map(c => c.textContent),
    };
    const out = document.createElement('pre');
    out.id = 'tovix-probe';
    out.textContent = btoa(unescape(encodeURIComponent(JSON.stringify(found))));
    document.body.append(out);
});
</script>
)";

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.err = "did not finish in time";
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Run tovix(const QList<QByteArray> &args)
{
    QStringList list;
    for (const QByteArray &arg : args)
        list << QFile::decodeName(arg);
    return run(QStringLiteral(TOVIX_PROGRAM), list);
}

} // namespace

class TestReviewPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pageLoadsEveryPictureInABrowser();

private:
    QString m_chromium;
    QTemporaryDir m_profile;

    // Chromium's own arguments: no first-run work, no network of its own,
    // a profile of its own.
    QStringList browser(const QStringList &more) const;
};

void TestReviewPage::initTestCase()
{
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed (tools/debian-packages names it): the review page is "
              "not checked in a browser");
    QVERIFY(m_profile.isValid());
}

QStringList TestReviewPage::browser(const QStringList &more) const
{
    QStringList args{"--headless",
                     "--disable-gpu",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--user-data-dir=" + m_profile.path()};
    if (::geteuid() == 0)
        args << "--no-sandbox"; // Chromium's sandbox refuses to run as root
    return args + more;
}

void TestReviewPage::pageLoadsEveryPictureInABrowser()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const auto cleanup = qScopeGuard([&] { removeTree(root); }); // names not UTF-8 too
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QByteArray folder = root + "/folder";
    auto add = [&](const QByteArray &name, const QByteArray &content) {
        QVERIFY(writeFile(folder + "/" + name, content));
    };
    // Run 1: b.bmp moves (a.bmp kept), the Shift-JIS name moves (c.bmp
    // kept), e.gif moves (d.gif kept), to be put back after run 2.
    const QByteArray one = encode(pattern(71), "bmp");
    add("a.bmp", one + "longer");
    add("b.bmp", one);
    add(kShiftJis, encode(pattern(72), "bmp"));
    add("c.bmp", encode(pattern(72), "bmp") + "longer");
    add("d.gif", encodeGif(pattern(73)) + "longer");
    add("e.gif", encodeGif(pattern(73)));
    QCOMPARE(tovix({"scan", folder}).status, 0);
    QVERIFY(exists(folder + "/Tovix_Temp/b.bmp"));
    // Run 2: a.bmp, the kept file of run 1, moves too (x.bmp kept); g.jpg
    // moves and is then deleted from Tovix_Temp by hand.
    add("x.bmp", one + "longer still");
    const QByteArray jpeg = encode(pattern(74), "jpg");
    add("f.jpg", jpeg + "longer");
    add("g.jpg", jpeg);
    QCOMPARE(tovix({"scan", folder}).status, 0);
    QVERIFY(exists(folder + "/Tovix_Temp/a.bmp"));
    QCOMPARE(::unlink((folder + "/Tovix_Temp/g.jpg").constData()), 0);
    QCOMPARE(tovix({"restore", folder, "--run", "1", "e.gif"}).status, 0);

    const QByteArray page = root + "/review.html";
    const Run review = tovix({"review", folder, "--html", page});
    QCOMPARE(review.status, 0);
    QByteArray html = readFile(page);
    QVERIFY(html.contains("</body>"));

    QByteArray probed = html;
    probed.replace("</body>", kProbe + QByteArray("</body>"));
    const QByteArray probePage = root + "/probe.html";
    QVERIFY(writeFile(probePage, probed));
    const Run dom = run(m_chromium, browser({"--virtual-time-budget=10000", "--dump-dom",
                                             "file://" + QFile::decodeName(probePage)}));
    QVERIFY2(dom.status == 0, dom.err.right(2000).constData());
    static const QRegularExpression result(QStringLiteral("<pre id=\"tovix-probe\">([^<]*)</pre>"));
    const auto match = result.match(QString::fromLatin1(dom.out));
    QVERIFY2(match.hasMatch(), "the page's pictures never finished loading");
    const QJsonObject found =
        QJsonDocument::fromJson(QByteArray::fromBase64(match.captured(1).toLatin1())).object();

    // Both files of each of the five moves, less g.jpg, which is gone.
    const QJsonArray pictures = found.value("pictures").toArray();
    QCOMPARE(pictures.size(), 9);
    QCOMPARE(found.value("none").toInt(), 1);
    int shiftJis = 0;
    for (const QJsonValue &picture : pictures) {
        const QByteArray src = picture["src"].toString().toUtf8();
        QVERIFY2(picture["width"].toInt() == 64 && picture["height"].toInt() == 48,
                 ("not loaded: " + src).constData());
        shiftJis += src.endsWith("/Tovix_Temp/%82%A0.bmp");
    }
    QCOMPARE(shiftJis, 1);

    // The page as a person sees it, kept for a look, before a file moves again.
    const QByteArray artifacts = qgetenv("TOVIX_ARTIFACTS");
    if (!artifacts.isEmpty()) {
        QVERIFY(QDir().mkpath(QFile::decodeName(artifacts)));
        const QString shot = QFile::decodeName(artifacts) + "/review-page.png";
        QFile::remove(shot);
        const Run screenshot =
            run(m_chromium, browser({"--virtual-time-budget=10000", "--hide-scrollbars",
                                     "--window-size=1280,1000", "--screenshot=" + shot,
                                     "file://" + QFile::decodeName(page)}));
        QVERIFY2(screenshot.status == 0, screenshot.err.right(2000).constData());
        QVERIFY(QFile::exists(shot));
    }

    // The commands as a user copies them, through bash, with the program for
    // "tovix": one for each file still in Tovix_Temp (b.bmp, the Shift-JIS
    // name, a.bmp), none for g.jpg, which is gone, nor for e.gif, put back.
    QVERIFY(html.contains("<td>no longer in Tovix_Temp<"));
    const QJsonArray commands = found.value("commands").toArray();
    QCOMPARE(commands.size(), 3);
    QString sjisCommand;
    for (const QJsonValue &command : commands)
        if (command.toString().contains(QStringLiteral("$'\\x82\\xa0.bmp'")))
            sjisCommand = command.toString();
    QVERIFY2(!sjisCommand.isEmpty(), qPrintable(commands.at(0).toString()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVIX"), QStringLiteral(TOVIX_PROGRAM));
    const Run restored =
        run(QStringLiteral("bash"),
            {"--norc", "--noprofile", "-c", "tovix() { \"$TOVIX\" \"$@\"; }; " + sjisCommand},
            environment);
    QVERIFY2(restored.status == 0, restored.err.constData());
    QVERIFY(exists(folder + "/" + kShiftJis));
    QVERIFY(!exists(folder + "/Tovix_Temp/" + kShiftJis));
}

QTEST_GUILESS_MAIN(TestReviewPage)
#include "tst_reviewpage.moc"
