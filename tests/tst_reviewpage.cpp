// SPDX-License-Identifier: GPL-3.0-or-later
// The review page as a browser shows it: headless Chromium opens a page of
// real runs, every picture on it must load, and its restore commands, copied
// as the browser renders them, must put back their own file in bash and no
// other. A screenshot is kept in the build's artifacts/.

#include "scan/record/journalformat.h"
#include "tests/support/fixtures.h"
#include "tests/support/programrun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>

using namespace tovix;

using namespace Fixtures;

namespace {

const QByteArray kShiftJis = "\x82\xa0.bmp";

// What the page's pictures and commands are once the browser has loaded
// them, base64 JSON in the DOM; the commands as selecting and copying them
// gives them, white space as rendered. Lazy pictures are asked for at once, so that
// those below the window count too.
const char kProbe[] = R"(<script>
function copied(element) {
    const range = document.createRange();
    range.selectNodeContents(element);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    return selection.toString();
}
const pictures = [...document.images];
for (const img of pictures) img.loading = 'eager';
Promise.all(pictures.map(img => img.complete ? 0 : new Promise(done => {
    img.onload = img.onerror = done;
}))).then(() => {
    const found = {
        pictures: pictures.map(img => ({src: img.getAttribute('src'),
                                        width: img.naturalWidth, height: img.naturalHeight})),
        none: document.querySelectorAll('.none').length,
        // Each restore command as a copy of it holds, beside the moved name.
        rows: [...document.querySelectorAll('tr')].filter(row => row.querySelector('.command'))
                  .map(row => ({name: copied(row.querySelector('.name')),
                                command: copied(row.querySelector('.command'))})),
    };
    const out = document.createElement('pre');
    out.id = 'tovix-probe';
    out.textContent = btoa(unescape(encodeURIComponent(JSON.stringify(found))));
    document.body.append(out);
});
</script>
)";

using Run = ProgramRun::Result;

ProgramRun::Options inAMinute()
{
    ProgramRun::Options options;
    options.timeoutMs = 60000;
    return options;
}

// Chromium, bash or the program; what it printed, or why it said nothing.
Run run(const QString &program, const QStringList &args,
        const ProgramRun::Options &options = inAMinute())
{
    QList<QByteArray> bytes;
    for (const QString &arg : args)
        bytes << QFile::encodeName(arg);
    Run result = ProgramRun::run(QFile::encodeName(program), bytes, options);
    if (result.timedOut)
        result.err = "did not finish in time";
    return result;
}

Run runTovix(const QList<QByteArray> &args)
{
    return ProgramRun::run(TOVIX_PROGRAM, args, inAMinute());
}

// A command copied from the page, run by bash with the program for "tovix".
Run inBash(const QString &command)
{
    ProgramRun::Options options = inAMinute();
    options.environment.insert("TOVIX", TOVIX_PROGRAM);
    return run(QStringLiteral("bash"),
               {"--norc", "--noprofile", "-c", "tovix() { \"$TOVIX\" \"$@\"; }; " + command},
               options);
}

} // namespace

class TestReviewPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pageLoadsEveryPictureInABrowser();
    void copiedCommandsPutBackTheirOwnFile();

private:
    QString m_chromium;
    QTemporaryDir m_profile;

    // Chromium's own arguments: no first-run work, no network of its own,
    // a profile of its own.
    QStringList browser(const QStringList &more) const;
    // What kProbe finds on the page once its pictures have loaded; empty when
    // the browser failed or they never did.
    QJsonObject probe(const QByteArray &page, QByteArray &why) const;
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

QJsonObject TestReviewPage::probe(const QByteArray &page, QByteArray &why) const
{
    QByteArray probed = readFile(page);
    if (!probed.contains("</body>")) {
        why = "the page has no end";
        return {};
    }
    probed.replace("</body>", kProbe + QByteArray("</body>"));
    const QByteArray probePage = page + ".probe.html";
    if (!writeFile(probePage, probed)) {
        why = "cannot write the probe";
        return {};
    }
    const Run dom = run(m_chromium, browser({"--virtual-time-budget=10000", "--dump-dom",
                                             "file://" + QFile::decodeName(probePage)}));
    static const QRegularExpression result(QStringLiteral("<pre id=\"tovix-probe\">([^<]*)</pre>"));
    const auto match = result.match(QString::fromLatin1(dom.out));
    if (dom.status != 0 || !match.hasMatch()) {
        why = dom.status != 0 ? dom.err.right(2000) : "the page's pictures never finished loading";
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromBase64(match.captured(1).toLatin1())).object();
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
    QCOMPARE(runTovix({"scan", folder}).status, 0);
    QVERIFY(exists(folder + "/Tovix_Temp/b.bmp"));
    // Run 2: a.bmp, the kept file of run 1, moves too (x.bmp kept); g.jpg
    // moves and is then deleted from Tovix_Temp by hand.
    add("x.bmp", one + "longer still");
    const QByteArray jpeg = encode(pattern(74), "jpg");
    add("f.jpg", jpeg + "longer");
    add("g.jpg", jpeg);
    QCOMPARE(runTovix({"scan", folder}).status, 0);
    QVERIFY(exists(folder + "/Tovix_Temp/a.bmp"));
    QCOMPARE(::unlink((folder + "/Tovix_Temp/g.jpg").constData()), 0);
    QCOMPARE(runTovix({"restore", folder, "--run", "1", "e.gif"}).status, 0);

    const QByteArray page = root + "/review.html";
    const Run review = runTovix({"review", folder, "--html", page});
    QCOMPARE(review.status, 0);
    const QByteArray html = readFile(page);
    QByteArray why;
    const QJsonObject found = probe(page, why);
    QVERIFY2(!found.isEmpty(), why.constData());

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
    const QJsonArray rows = found.value("rows").toArray();
    QCOMPARE(rows.size(), 3);
    QString sjisCommand;
    for (const QJsonValue &row : rows)
        if (row["command"].toString().contains(QStringLiteral("$'\\x82\\xa0.bmp'")))
            sjisCommand = row["command"].toString();
    QVERIFY2(!sjisCommand.isEmpty(), qPrintable(rows.at(0)["command"].toString()));
    const Run restored = inBash(sjisCommand);
    QVERIFY2(restored.status == 0, restored.err.constData());
    QVERIFY(exists(folder + "/" + kShiftJis));
    QVERIFY(!exists(folder + "/Tovix_Temp/" + kShiftJis));
}

// Names that read alike once escaped, spaced or taken for options: each
// moves beside its look-alike, and the command copied from the page for it
// puts back that file and no other. review prints the same commands.
void TestReviewPage::copiedCommandsPutBackTheirOwnFile()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const auto cleanup = qScopeGuard([&] { removeTree(root); }); // names not UTF-8 too
    const QByteArray folder = root + "/folder";
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QList<QByteArray> moved{
        "q\\\\.bmp",        "q\\.bmp",    // two backslashes, and one
        "c\\x01.bmp",       "c\x01.bmp",  // the escape written out, and the byte
        "-n.bmp",           "--all.bmp",  // options, were they not after "--"
        "sp  two.bmp",      "sp two.bmp", // a run of spaces, and one
        "nb\xc2\xa0sp.bmp", "nb sp.bmp",  // a no-break space, which a copy may turn into a space
        "it's.bmp",         "tab\t.bmp",
    };
    for (qsizetype i = 0; i < moved.size(); ++i) {
        // Each a copy of a longer file, which stays.
        const QByteArray picture = encode(pattern(int(80 + i)), "bmp");
        QVERIFY(writeFile(folder + "/kept" + QByteArray::number(i) + ".bmp", picture + "longer"));
        QVERIFY(writeFile(folder + "/" + moved.at(i), picture));
    }
    QCOMPARE(runTovix({"scan", folder}).status, 0);
    QCOMPARE(namesIn(folder + "/Tovix_Temp").size(), moved.size() + 1); // and the journal

    const QByteArray page = root + "/review.html";
    const Run review = runTovix({"review", folder, "--html", page});
    QCOMPARE(review.status, 0);
    QByteArray why;
    const QJsonArray rows = probe(page, why).value("rows").toArray();
    QVERIFY2(rows.size() == moved.size(), why.constData());
    QStringList printed;
    for (const QByteArray &line : review.out.split('\n'))
        if (line.startsWith("    to put it back: "))
            printed << QString::fromUtf8(line.mid(20));

    QStringList copied;
    for (const QJsonValue &row : rows) {
        QByteArray name;
        QVERIFY(JournalFormat::unescapeName(row["name"].toString().toUtf8(), name));
        // A copy may turn no-break spaces into spaces.
        const QString command = row["command"].toString().replace(QChar(0xa0), QChar(' '));
        copied << command;
        const QList<QByteArray> inFolder = namesIn(folder);
        const Run restored = inBash(command);
        QVERIFY2(restored.status == 0, qPrintable(command + ": " + restored.err));
        QList<QByteArray> expected = inFolder + QList<QByteArray>{name};
        std::sort(expected.begin(), expected.end());
        QList<QByteArray> now = namesIn(folder);
        std::sort(now.begin(), now.end());
        QVERIFY2(now == expected, qPrintable(command + ": put back another file"));
    }
    QCOMPARE(namesIn(folder + "/Tovix_Temp"), QList<QByteArray>{".tovix-journal"});
    QCOMPARE(printed, copied);
}

QTEST_GUILESS_MAIN(TestReviewPage)
#include "tst_reviewpage.moc"
