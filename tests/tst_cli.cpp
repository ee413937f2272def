// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line, run as a user or a script runs it: usage
// errors and exit statuses, what scan, review and restore print, and that
// they act on the disk as the window's run and the restore do.

#include "cli/clioutput.h"
#include "cli/commandline.h"
#include "cli/progressbar.h"
#include "cli/timeleft.h"
#include "scan/files/folderlisting.h"
#include "scan/files/folderlock.h"
#include "tests/support/fixtures.h"
#include "tests/support/journalfixtures.h"
#include "tests/support/programrun.h"
#include "tests/support/scratchfolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

using namespace tovix;

using namespace Fixtures;
using namespace JournalFixtures;

namespace {

// The first two bytes are not valid UTF-8, so this name cannot pass through a QString unharmed.
// The tests hand it to the program as raw bytes and expect it to be shown in the escaped form
// \x82\xa0.bmp. The dot after the second escape ends it; a hex digit standing there would be read
// as part of it.
const QByteArray kShiftJis = "\x82\xa0.bmp";

using Outcome = ProgramRun::Result;
using ProgramRun::Output;

// The program where an unprivileged user can run it: the build tree may lie
// in a folder only root may enter. A copy, made once, in a folder of its own
// that anyone may enter; empty if it could not be made.
QByteArray programForNobody()
{
    // Both statics live until the test program ends, so the copy stays usable for later calls and
    // its folder is removed at exit. dir has to be declared before copy, because the lambda that
    // makes the copy uses it.
    static QTemporaryDir dir;
    static const QByteArray copy = [] {
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("tovix")));
        // The steps run left to right and stop at the first that fails. QTemporaryDir makes a
        // folder that only its owner may enter, so without the 0755 on the folder another user
        // could not reach the program, whatever the mode of the file itself.
        const bool made = dir.isValid() &&
                          QFile::copy(QStringLiteral(TOVIX_PROGRAM), QFile::decodeName(path)) &&
                          ::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0 &&
                          ::chmod(path.constData(), 0755) == 0;
        // folderThatCannotBeRead checks for the empty value before it starts the copy, so a copy
        // that could not be made is reported as that and not as a wrong exit status.
        return made ? path : QByteArray();
    }();
    return copy;
}

// As long as it takes: a run here is never stopped from outside.
ProgramRun::Options untimed(Output to = Output::Captured)
{
    ProgramRun::Options options;
    options.output = to;
    options.timeoutMs = -1;
    return options;
}

// Its stdout read as it comes.
ProgramRun::Options piped()
{
    // The time limit is left at its default here; the tests that use this give their own limit to
    // readLine and finish.
    ProgramRun::Options options;
    options.output = Output::Piped;
    return options;
}

// args holds what follows the program's name. The lists given to CommandLine::parse in the tests
// below differ: they begin with "tovix" itself.
Outcome runTovix(const QList<QByteArray> &args, Output to = Output::Captured)
{
    return ProgramRun::run(TOVIX_PROGRAM, args, untimed(to));
}

// As an unprivileged user, for checks root would pass.
Outcome tovixAsNobody(const QList<QByteArray> &args)
{
    // Starts from the same options as runTovix, with no time limit and captured output, so the two
    // results can be checked by the same lines. Only the user and the path of the program differ.
    ProgramRun::Options options = untimed();
    options.asNobody = true;
    return ProgramRun::run(programForNobody(), args, options);
}

// Adds ready-made contents to a scratch folder. Its pairs are built so that it is known beforehand
// which file stays: the copy with extra bytes at its end is the longer file and is kept, and the
// shorter one moves.
struct Folder : ScratchFolder
{
    // a.bmp and b.bmp one picture (b.bmp moves), c.bmp another.
    void addPair()
    {
        // The six bytes of "longer" follow the picture's data, so both files decode to the same
        // pixels but differ in length. That decides which one moves, and it also keeps the two
        // apart under --exact, which takes only files of equal length.
        const QByteArray one = encode(pattern(51), "bmp");
        add("a.bmp", one + "longer");
        add("b.bmp", one);
        add("c.bmp", encode(pattern(52), "bmp"));
    }
    // 600 pairs of copies: the first move is printed long before the end.
    void addManyPairs()
    {
        // Seeds 1000 to 1599 give each pair a picture of its own, and 16 x 12 pixels keep the 1200
        // files small. A run left to its end would make 600 moves, so the tests that stop a run
        // check for fewer than 600.
        for (int i = 0; i < 600; ++i) {
            const QByteArray content = encode(pattern(1000 + i, QSize(16, 12)), "bmp");
            add("p" + QByteArray::number(i) + "a.bmp", content + "longer");
            add("p" + QByteArray::number(i) + "b.bmp", content);
        }
    }
};

} // namespace

// Lets outputThatCannotBeWritten keep this enum in a data column. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace, and before the first use of the type
// in a column.
Q_DECLARE_METATYPE(ProgramRun::Output)

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name and runs them in the order declared. A slot ending in
    // _data is called first and fills the table for the slot of the same name without the ending,
    // which then runs once for each row. Rename the two together, or QFETCH finds no data.
    void windowTakesAFolderAndQtsOwnOptions_data();
    void windowTakesAFolderAndQtsOwnOptions();
    void reviewWindowAloneTakesItsFolder_data();
    void reviewWindowAloneTakesItsFolder();
    void usageAndExitStatus_data();
    void usageAndExitStatus();
    void scanPrintsMovesFailuresAndSummary();
    void scanKeepsDecodesUnlessTold();
    void scanSaysWhatOtherFormatsItLeftOut();
    void damagedPicturesAreTheProgramsToReport();
    void jsonReportsHoldToTheSchema();
    void reviewListsAndPagesOnlyFilesOfTheFolder();
    void reviewTellsWhereAnUnfinishedMoveLeftItsFile();
    void restoreStatuses();
    void journalFailureIsSaidOnce();
    void planThenApply();
    void plantedPlansMoveNothing_data();
    void plantedPlansMoveNothing();
    void folderAnotherRunHolds();
    void holdingFolderThatCannotBeMade();
    void interruptStopsLikeStop();
    void folderGivenAsItsBytes();
    void brokenPipeStopsTheRunCleanly();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
    void folderThatCannotBeRead();
    void progressBarOnlyOnATerminal();
    void progressLine_data();
    void progressLine();
    void progressFitsTheTerminal_data();
    void progressFitsTheTerminal();
    void timeLeft_data();
    void timeLeft();
    void windowWithoutADisplay();
};

void TestCli::windowTakesAFolderAndQtsOwnOptions_data()
{
    // The rows give the whole argument list, the program's name first, as CommandLine::parse
    // expects it. folder is a QByteArray so that a name that is not UTF-8 is compared byte by
    // byte.
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<bool>("hasFolder");
    QTest::addColumn<QByteArray>("folder");
    QTest::newRow("alone") << QList<QByteArray>{"tovix"} << false << QByteArray();
    QTest::newRow("a folder") << QList<QByteArray>{"tovix", "/home/u/写真"} << true
                              << QByteArray("/home/u/写真");
    QTest::newRow("a folder that is not UTF-8")
        << QList<QByteArray>{"tovix", "/tmp/\x82\xa0"} << true << QByteArray("/tmp/\x82\xa0");
    // "offscreen" is the value of -platform and must not be taken for the folder, while -reverse
    // has no value, so the word after it is the folder. A parser that treated the two options
    // alike would get one of them wrong.
    QTest::newRow("Qt's options left to Qt")
        << QList<QByteArray>{"tovix", "-platform", "offscreen", "-reverse", "/f"} << true
        << QByteArray("/f");
    // A bare "scan" would be read as the command. The "./" has to survive parsing, since the
    // folder is expected back just as it was typed.
    QTest::newRow("a folder named like a command, by its path")
        << QList<QByteArray>{"tovix", "./scan"} << true << QByteArray("./scan");
}

void TestCli::windowTakesAFolderAndQtsOwnOptions()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(bool, hasFolder);
    QFETCH(QByteArray, folder);
    const CommandLine::Arguments parsed = CommandLine::parse(args);
    // get_if gives null when the arguments were parsed as another kind, such as a command or a
    // usage error. QVERIFY then leaves the test before the pointer is used.
    const auto *window = std::get_if<CommandLine::WindowArguments>(&parsed);
    QVERIFY(window);
    QCOMPARE(window->hasFolder, hasFolder);
    QCOMPARE(window->folder, folder);
}

void TestCli::reviewWindowAloneTakesItsFolder_data()
{
    // Both ways to open the review window alone: with a folder named on the command line, and with
    // none, where the window is to take the folder last scanned.
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<bool>("hasFolder");
    QTest::newRow("review --window")
        << QList<QByteArray>{"tovix", "review", "--window", "F"} << true;
    QTest::newRow("the folder last scanned")
        << QList<QByteArray>{"tovix", "--review-last"} << false;
}

// The review window opens alone, never the main window nor the review command.
void TestCli::reviewWindowAloneTakesItsFolder()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(bool, hasFolder);
    const CommandLine::Arguments parsed = CommandLine::parse(args);
    const auto *review = std::get_if<CommandLine::ReviewWindowArguments>(&parsed);
    QVERIFY(review);
    QCOMPARE(review->hasFolder, hasFolder);
    // Without a folder the field has to be empty as well as the flag false, so that nothing can
    // mistake a leftover word for the folder's name.
    QCOMPARE(review->folder, hasFolder ? QByteArray("F") : QByteArray());
}

void TestCli::usageAndExitStatus_data()
{
    // An empty out checks nothing, since every byte string contains the empty one. An empty err is
    // stricter: the test then demands that stderr holds nothing at all. A row that expects words
    // on stderr has to give some of them here.
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // a part of stdout
    QTest::addColumn<QByteArray>("err"); // a part of stderr

    // A placeholder. The rows are built before the scratch folder of a test exists, so
    // usageAndExitStatus puts the real path in its place in each argument: "FOLDER/none" becomes
    // the path of something that is not there, inside a folder that is.
    const QByteArray folder = "FOLDER";
    QTest::newRow("version") << QList<QByteArray>{"--version"} << 0 << QByteArray("tovix 0.")
                             << QByteArray();
    QTest::newRow("help") << QList<QByteArray>{"--help"} << 0
                          << QByteArray("tovix scan|review|restore") << QByteArray();
    QTest::newRow("scan help") << QList<QByteArray>{"scan", "--help"} << 0
                               << QByteArray("--dry-run") << QByteArray();
    QTest::newRow("restore help") << QList<QByteArray>{"restore", "-h"} << 0
                                  << QByteArray("--run <ID>") << QByteArray();
    QTest::newRow("unknown option, no window")
        << QList<QByteArray>{"--frobnicate"} << 2 << QByteArray()
        << QByteArray("tovix: unknown option '--frobnicate'\nTry 'tovix --help'.\n");
    QTest::newRow("unknown short option of a command")
        << QList<QByteArray>{"scan", "-x", folder} << 2 << QByteArray()
        << QByteArray("tovix scan: unknown option '-x'\nTry 'tovix scan --help'.\n");
    QTest::newRow("help as a command") << QList<QByteArray>{"help"} << 0
                                       << QByteArray("tovix scan|review|restore") << QByteArray();
    QTest::newRow("help of a command")
        << QList<QByteArray>{"help", "restore"} << 0 << QByteArray("--dry-run") << QByteArray();
    QTest::newRow("help of no command")
        << QList<QByteArray>{"help", "frob"} << 2 << QByteArray()
        << QByteArray("tovix help: no command 'frob': scan, review, restore or apply");
    // -qv is two short options written as one word, so the row also shows that such a group is
    // taken apart: read as one option it would be unknown, with another message.
    QTest::newRow("quiet and verbose") << QList<QByteArray>{"review", "-qv", folder} << 2
                                       << QByteArray() << QByteArray("exclude each other");
    QTest::newRow("a value for a flag") << QList<QByteArray>{"scan", "--json=yes", folder} << 2
                                        << QByteArray() << QByteArray("--json takes no value");
    QTest::newRow("review, a file for a folder")
        << QList<QByteArray>{"review", folder + "/a.bmp"} << 2 << QByteArray()
        << QByteArray("/a.bmp is not a folder\n");
    // With --json the failure is told twice: as an object in the report on stdout, for a script,
    // and in words on stderr. The status is 1 and not 2, because the command line itself was
    // right.
    QTest::newRow("restore, no journal, JSON")
        << QList<QByteArray>{"restore", "-n", "--json", folder} << 1
        << QByteArray("\"kind\": \"journal\"") << QByteArray("no journal");
    QTest::newRow("review -q, no journal")
        << QList<QByteArray>{"review", "-q", folder} << 0 << QByteArray() << QByteArray();
    QTest::newRow("two folders for the window")
        << QList<QByteArray>{"a", "b"} << 2 << QByteArray() << QByteArray("one FOLDER only");
    QTest::newRow("scan without a folder")
        << QList<QByteArray>{"scan"} << 2 << QByteArray() << QByteArray("FOLDER is missing");
    QTest::newRow("scan, missing folder") << QList<QByteArray>{"scan", folder + "/none"} << 2
                                          << QByteArray() << QByteArray("folder not found");
    QTest::newRow("scan, a file for a folder") << QList<QByteArray>{"scan", folder + "/a.bmp"} << 2
                                               << QByteArray() << QByteArray("is not a folder");
    // Not the working folder, nor the file under another name.
    QTest::newRow("scan, an empty folder name")
        << QList<QByteArray>{"scan", ""} << 2 << QByteArray() << QByteArray("folder not found");
    // Trimming the slash and looking again would find the file and give the "is not a folder"
    // message of the row above. The different words expected here show that the path is looked up
    // as it was given.
    QTest::newRow("scan, a file and a slash") << QList<QByteArray>{"scan", folder + "/a.bmp/"} << 2
                                              << QByteArray() << QByteArray("folder not found");
    // The numbers are refused on either side of values that other tests here pass, such as
    // tolerance 20, threshold 90 and step 5; the last row is no number at all. "-1" also has to be
    // read as the value of its option, not as an unknown option of its own.
    for (const auto &[option, value] : QList<std::pair<QByteArray, QByteArray>>{
             {"--tolerance", "51"},
             {"--tolerance", "-1"},
             {"--threshold", "49"},
             {"--threshold", "101"},
             {"--step", "0"},
             {"--step", "21"},
             {"--step", "ten"},
         })
        QTest::newRow(option + " " + value) << QList<QByteArray>{"scan", folder, option, value} << 2
                                            << QByteArray() << QByteArray("takes a whole number");
    QTest::newRow("option without its value")
        << QList<QByteArray>{"scan", folder, "--step"} << 2 << QByteArray()
        << QByteArray("tovix scan: --step needs a value\n");
    // The list is checked name by name: png is accepted, and the message quotes only the name that
    // is wrong, not the whole list.
    QTest::newRow("a format of no such name")
        << QList<QByteArray>{"scan", folder, "--formats", "png,jpg"} << 2 << QByteArray()
        << QByteArray("tovix scan: --formats takes jpeg, gif, bmp, png, webp, tiff, heic or all, "
                      "not 'jpg'\nTry 'tovix scan --help'.\n");
    QTest::newRow("an empty list of formats") << QList<QByteArray>{"scan", folder, "--formats="}
                                              << 2 << QByteArray() << QByteArray("--formats takes");
    QTest::newRow("review, missing folder") << QList<QByteArray>{"review", folder + "/none"} << 2
                                            << QByteArray() << QByteArray("folder not found");
    QTest::newRow("review, no journal") << QList<QByteArray>{"review", folder} << 0
                                        << QByteArray("No runs on record") << QByteArray();
    QTest::newRow("restore, --run and --all")
        << QList<QByteArray>{"restore", folder, "--run", "1", "--all"} << 2 << QByteArray()
        << QByteArray("exclude each other");
    QTest::newRow("restore, run not a number") << QList<QByteArray>{"restore", folder, "--run", "x"}
                                               << 2 << QByteArray() << QByteArray("--run takes");
    QTest::newRow("restore, no journal")
        << QList<QByteArray>{"restore", folder} << 1 << QByteArray() << QByteArray("no journal");
    // pixels is a rule that --keep knows, so the only thing wrong here is the absent --plan. The
    // next row has the plan and a wrong rule, which keeps the two errors apart.
    QTest::newRow("--keep without --plan")
        << QList<QByteArray>{"scan", folder, "--keep", "pixels"} << 2 << QByteArray()
        << QByteArray("--keep needs --plan");
    QTest::newRow("--keep of no rule")
        << QList<QByteArray>{"scan", folder, "--plan", "p.json", "--keep", "size"} << 2
        << QByteArray() << QByteArray("--keep takes 'bytes' or 'pixels', not 'size'");
    QTest::newRow("--sort of no order")
        << QList<QByteArray>{"review", folder, "--sort", "name"} << 2 << QByteArray()
        << QByteArray("--sort takes 'agreement', not 'name'");
    QTest::newRow("apply help") << QList<QByteArray>{"help", "apply"} << 0
                                << QByteArray("tovix apply [options] FILE") << QByteArray();
    QTest::newRow("apply without a plan")
        << QList<QByteArray>{"apply"} << 2 << QByteArray() << QByteArray("FILE is missing");
    QTest::newRow("apply, missing plan") << QList<QByteArray>{"apply", folder + "/none.json"} << 2
                                         << QByteArray() << QByteArray("cannot read");
}

void TestCli::usageAndExitStatus()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // Every row gets a folder with one picture in it. The rows that name a file where a folder
    // belongs need a.bmp to exist, or they would meet the "folder not found" error instead.
    Folder f;
    f.add("a.bmp", encode(pattern(1), "bmp"));
    // QFETCH made args a copy of the row's list, so replacing the placeholder here does not change
    // the table.
    for (QByteArray &arg : args)
        arg.replace("FOLDER", f.root);
    const Outcome result = runTovix(args);
    QCOMPARE(result.status, status);
    QVERIFY2(result.out.contains(out), result.out.constData());
    QVERIFY2(result.err.contains(err), result.err.constData());
    // contains is true for an empty err whatever was printed, so silence on stderr needs a check
    // of its own.
    if (err.isEmpty())
        QCOMPARE(result.err, QByteArray());
}

void TestCli::scanPrintsMovesFailuresAndSummary()
{
    Folder f;
    f.addPair();
    f.add("bad.jpg", "not a picture");
    const Outcome result = runTovix({"scan", f.root});
    QCOMPARE(result.status, 1); // a failure was reported

    const QList<QByteArray> lines = result.out.split('\n');
    // Two lines, each ended by a newline, split into three parts, the last one empty. A further
    // line of output, such as a second summary, would make it four.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("moved b.bmp to Tovix_Temp/b.bmp: same picture as a.bmp"));
    // The four files are a.bmp, b.bmp, c.bmp and bad.jpg: an unreadable file is counted among the
    // picture files as well as among the errors. The pattern leaves only the seconds open, since
    // they change from run to run.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^4 picture files, 1 moved, 1 errors, [0-9.]+ s; on record as run 1$"))
            .match(QString::fromUtf8(lines.at(1)))
            .hasMatch(),
        lines.at(1).constData());
    // The whole of stderr is compared, so this also shows that the move and the summary went to
    // stdout alone.
    QCOMPARE(result.err, "tovix: cannot read " + joinPath(f.root, "bad.jpg") +
                             ": not a picture Tovix can read (error 481)\n");
    // To a pipe: no progress bar.
    QVERIFY(!result.err.contains('\r') && !result.err.contains('\033'));
    QVERIFY(exists(f.path("Tovix_Temp/b.bmp")));
    QVERIFY(!exists(f.path("b.bmp")));
}

void TestCli::scanKeepsDecodesUnlessTold()
{
    // The store lives in the user's cache folder, here one of the test's own.
    Folder f;
    f.addPair();
    QTemporaryDir cache;
    // The programs started below inherit this process's environment, so the cache folder is
    // redirected by changing it here. The old value is put back right after the last run, before
    // that run's results are checked.
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QByteArray stores = QFile::encodeName(cache.path()) + "/tovix";
    const Outcome without = runTovix({"scan", "-n", "--no-cache", f.root});
    QCOMPARE(without.status, 0);
    // With --no-cache not even the folder for the store is made. This has to be checked before the
    // next scan, which makes it.
    QVERIFY(!exists(stores));
    const Outcome first = runTovix({"scan", "-n", f.root});
    // A dry run moves nothing, but it does keep its decodes: one store now exists for the scan
    // after it to use.
    QCOMPARE(namesIn(stores).size(), 1);
    const Outcome warm = runTovix({"scan", f.root});
    qputenv("XDG_CACHE_HOME", before);
    QCOMPARE(warm.status, 0);
    // The first line of the dry run, with "would move" turned into "moved", has to be the first
    // line of the real run. Results taken from the store must therefore lead to the same choice as
    // freshly decoded ones. replace changes planned itself and returns it.
    QByteArray planned = first.out.split('\n').at(0);
    QCOMPARE(warm.out.split('\n').at(0), planned.replace("would move", "moved"));
    QVERIFY(exists(f.path("Tovix_Temp/b.bmp")));
}

namespace {

// A JSON value with its objects' keys in the order written: QJsonObject
// sorts them, and the order is part of the schema.
struct Ordered
{
    // A value has one of three shapes: an object fills members, an array fills items, and for
    // everything else both flags stay false and scalar holds it. The flags are needed because an
    // empty object and an empty array would otherwise look alike.
    QList<std::pair<QString, Ordered>> members; // an object's
    QList<Ordered> items;                       // an array's
    QJsonValue scalar;
    bool isObject = false;
    bool isArray = false;

    // The pointer leads into members, so it is good only while this value lives and its list is
    // unchanged. Null means that the key is absent.
    const Ordered *member(const QString &key) const
    {
        for (const auto &[k, v] : members)
            if (k == key)
                return &v;
        return nullptr;
    }
};

// Parses the JSON that QJsonDocument has already accepted: only the order is new.
Ordered parseOrdered(const QByteArray &text, qsizetype &at)
{
    // at is shared by the whole recursion: each step leaves it just behind what it has read. Reads
    // through text.at rely on the text being valid JSON, which is why checkedReport lets
    // QJsonDocument judge it first.
    auto skip = [&] {
        while (at < text.size() && QByteArray(" \n\r\t").contains(text.at(at)))
            ++at;
    };
    // Steps over a backslash together with the character after it, so an escaped quote does not
    // end the string. For "a\"b" the position goes 1, 2, 4, 5, stops at the closing quote and ends
    // at 6. The text is then decoded by QJsonDocument, inside brackets because a document has to
    // be an array or an object.
    auto string = [&] {
        const qsizetype begin = at++;
        while (text.at(at) != '"')
            at += text.at(at) == '\\' ? 2 : 1;
        ++at;
        return QJsonDocument::fromJson("[" + text.mid(begin, at - begin) + "]")
            .array()
            .at(0)
            .toString();
    };
    Ordered value;
    skip();
    const char c = text.at(at);
    if (c == '{' || c == '[') {
        value.isObject = c == '{';
        value.isArray = c == '[';
        ++at;
        // Blanks are skipped before each look at the next character, and a comma is merely stepped
        // over. {"a": 1, "b": [2]} thus gives the members a and b in that order, b holding an
        // array of one item. An empty object or array ends the loop at once.
        for (skip(); text.at(at) != (c == '{' ? '}' : ']'); skip()) {
            if (text.at(at) == ',') {
                ++at;
                continue;
            }
            if (value.isObject) {
                const QString key = string();
                skip();
                // The colon is passed here; blanks behind it are skipped by the recursive call,
                // which begins with skip.
                ++at; // ':'
                value.members.append({key, parseOrdered(text, at)});
            } else {
                value.items.append(parseOrdered(text, at));
            }
        }
        ++at;
        return value;
    }
    // Marks where a plain value begins. For a string the lambda is called only to move the
    // position; a number, true, false or null runs up to the next comma, bracket, brace, blank or
    // line end. In "12," the value is the two characters before the comma.
    const qsizetype begin = at;
    if (c == '"')
        string();
    else
        while (at < text.size() && !QByteArray(",]} \n").contains(text.at(at)))
            ++at;
    // The brackets are needed here too: QJsonDocument turns the text into a proper value only as
    // an item of an array.
    value.scalar = QJsonDocument::fromJson("[" + text.mid(begin, at - begin) + "]").array().at(0);
    return value;
}

// docs/json.md's objects and their keys, in order.
const QMap<QString, QStringList> kSchema = {
    {"scan",
     {"schema", "command", "folder", "dryRun", "settings", "files", "planned", "moved", "errors",
      "stopped", "seconds", "decodes", "run", "moves", "failures", "exitStatus"}},
    {"decodes", {"fromStore", "fromStoreByBytes", "decoded"}},
    {"review",
     {"schema", "command", "folder", "runs", "skippedLines", "droppedLines", "failures",
      "exitStatus"}},
    {"restore",
     {"schema", "command", "folder", "dryRun", "planned", "restored", "left", "alreadyRestored",
      "neverMoved", "outcomes", "unmatched", "failures", "exitStatus"}},
    {"apply",
     {"schema", "command", "folder", "plan", "dryRun", "planned", "moved", "left", "run",
      "outcomes", "failures", "exitStatus"}},
    {"settings", {"tolerance", "threshold", "step", "exact"}},
    {"run",
     {"run", "time", "settings", "files", "ended", "moved", "errors", "stopped", "damagedLines",
      "moves", "failures"}},
    {"move", {"run", "state", "moved", "kept", "agreedPoints", "samplePoints", "error", "now"}},
    {"outcome", {"run", "result", "reason", "moved", "kept", "error"}},
    {"file", {"name", "was", "length", "width", "height", "where", "path"}},
    {"failure", {"kind", "path", "number", "reason"}},
    {"error", {"number", "reason"}},
    {"otherFormats", {"files", "include"}},
};
// Keys an object of that kind may end with, when they have something to say.
const QMap<QString, QStringList> kOptionalAtEnd = {{"scan", {"otherFormats"}}};
// What each object's members and arrays' items are.
const QMap<QString, QString> kMemberKind = {
    {"settings", "settings"}, {"decodes", "decodes"},
    {"runs", "run"},          {"moves", "move"},
    {"outcomes", "outcome"},  {"moved", "file"},
    {"kept", "file"},         {"error", "error"},
    {"failures", "failure"},  {"otherFormats", "otherFormats"},
};

// Why the value is not an object of that kind; empty when it is.
QString schemaFault(const Ordered &value, const QString &kind, const QString &where)
{
    QStringList keys;
    for (const auto &member : value.members)
        keys << member.first;
    // An optional key is dropped only when it is the last one and there are more keys than the
    // fixed list has. The same key anywhere else stays in the list and makes the comparison below
    // fail, so its place is checked as well.
    for (const QString &optional : kOptionalAtEnd.value(kind))
        if (keys.size() > kSchema.value(kind).size() && keys.last() == optional)
            keys.removeLast();
    // QStringList compares item by item, so a missing key, an extra one and two swapped ones are
    // all faults. Everything after this line may rely on each key of the kind being present.
    if (!value.isObject || keys != kSchema.value(kind))
        return where + ": keys " + keys.join(',') + ", wanted " + kSchema.value(kind).join(',');
    for (const auto &[key, member] : value.members) {
        const QString at = where + "." + key;
        // The kind follows from the key alone, whatever object it stands in, so a new key that
        // reuses one of these names with another kind of object would need more than a new entry
        // in the map.
        const QString memberKind = kMemberKind.value(key);
        // "moved" is a count at the top, a file in a move; null is no object.
        if (memberKind.isEmpty() || (!member.isObject && !member.isArray))
            continue;
        // A single object is treated as a list of one, so arrays and objects share the loop. The
        // first fault found is returned at once, and at has grown on the way down into a path such
        // as report.moves.moved, which shows where it is.
        for (const Ordered &item : member.isArray ? member.items : QList<Ordered>{member})
            if (const QString fault = schemaFault(item, memberKind, at); !fault.isEmpty())
                return fault;
    }
    if (kind == "file") {
        // member cannot be null here, since the keys were compared above. The rule checked is that
        // path is null exactly when where is "missing": a path for a missing file is a fault, and
        // so is a file with a place but no path.
        const QString place = value.member("where")->scalar.toString();
        if (!QStringList{"folder", "holding", "restored", "missing"}.contains(place) ||
            value.member("path")->scalar.isNull() != (place == "missing"))
            return where + ": where " + place;
    }
    // The kinds whose first key is "schema" are the four reports themselves; the objects inside
    // them carry no version and are not asked for one.
    if (kSchema.value(kind).first() == "schema" &&
        value.member("schema")->scalar.toString() != "tovix/1")
        return where + ": schema";
    return {};
}

// The report's own fault against docs/json.md, and the report for QJsonDocument.
QJsonObject checkedReport(const QByteArray &text, QString *fault)
{
    // fault is written on both ways out, with an empty string when the report is right, so a test
    // can pass the same variable to call after call without an old fault staying in it.
    qsizetype at = 0;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject()) {
        *fault = "not JSON: " + QString::fromUtf8(text.left(200));
        return {};
    }
    // Only the order of the keys needs this second parse. The kind to check against is the
    // report's own "command", so a report under a wrong command name is held to the wrong list of
    // keys and fails.
    const Ordered ordered = parseOrdered(text, at);
    *fault = schemaFault(ordered, doc.object().value("command").toString(), "report");
    return doc.object();
}

} // namespace

// Qt's JPEG reader has its say about each damaged file (a cut one it decodes
// in part, one with no picture); the terminal shows only what the program
// says of them, in scan, its JSON and review alike.
void TestCli::damagedPicturesAreTheProgramsToReport()
{
    Folder f;
    f.addPair();
    const QByteArray jpeg = encode(pattern(53), "jpg");
    // Nine tenths of the file's bytes: the multiplication comes first, so the integer division
    // rounds only once. Enough is left for the reader to decode a part, and the file is not
    // reported as unreadable.
    f.add("cut.jpg", jpeg.left(jpeg.size() * 9 / 10));
    f.add("none.jpg", QByteArray("\xff\xd8\xff\xd9", 4));
    // The only words allowed on stderr. cut.jpg is not in them, so neither the program nor the
    // JPEG reader may print a line about it.
    const QByteArray said = "tovix: cannot read " + joinPath(f.root, "none.jpg") +
                            ": not a picture Tovix can read (error 481)\n";
    // The order matters: the first scan is a dry run and leaves the folder as it was for the
    // second. The second is a real one, and the journal it leaves gives the review below a run to
    // show.
    for (const QList<QByteArray> &args :
         {QList<QByteArray>{"scan", "-n", "--no-cache", f.root},
          QList<QByteArray>{"scan", "--json", "--no-cache", f.root}}) {
        const Outcome scanned = runTovix(args);
        QCOMPARE(scanned.status, 1);
        QCOMPARE(scanned.err, said);
    }
    const Outcome review = runTovix({"review", f.root});
    // The run on record had a failure, but listing it succeeds: the status of review tells of the
    // review itself, not of the runs it shows.
    QCOMPARE(review.status, 0);
    QCOMPARE(review.err, QByteArray());
}

// Real reports of all three commands, and docs/json.md's examples, hold to
// the one schema: each object's keys in order, where each file is now, "moved"
// 0 in a dry run beside "planned".
void TestCli::jsonReportsHoldToTheSchema()
{
    Folder f;
    f.addPair();
    // The picture of c.bmp is copied under the name that is not UTF-8, and c.bmp is then written
    // again with bytes added. The folder now holds two pairs and bad.jpg, five files in all, with
    // one file to move in each pair.
    f.add(kShiftJis, readFile(f.path("c.bmp")));
    f.add("c.bmp", readFile(f.path("c.bmp")) + "longer"); // the Shift-JIS name moves
    f.add("bad.jpg", "not a picture");
    const auto before = snapshot(f.root);
    const QList<QByteArray> options{"--tolerance", "20", "--threshold", "90", "--step", "5"};
    QString fault;

    const Outcome exact = runTovix({"scan", f.root, "-n", "--json", "--exact"});
    const QJsonObject none = checkedReport(exact.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The default of -1 tells a report without the key, or with something other than a number
    // there, from one that really says 0.
    QCOMPARE(none.value("planned").toInt(-1), 0); // exact takes only equal lengths
    QCOMPARE(none.value("settings")["exact"].toBool(), true);

    const Outcome dry =
        runTovix(QList<QByteArray>{"scan", f.root, "--dry-run", "--json"} + options);
    QCOMPARE(dry.status, 1); // bad.jpg
    QCOMPARE(snapshot(f.root), before);
    const QJsonObject planned = checkedReport(dry.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(planned.value("folder").toString(), QString::fromUtf8(f.root));
    QCOMPARE(planned.value("moved").toInt(-1), 0);
    QCOMPARE(planned.value("planned").toInt(), 2);
    // A dry run puts nothing on record, so there is no run number to give, and the key is present
    // with null.
    QVERIFY(planned.value("run").isNull());
    QCOMPARE(planned.value("failures")[0]["path"].toString(), QString::fromUtf8(f.path("bad.jpg")));
    QCOMPARE(planned.value("failures")[0]["number"].toInt(), 481);
    QCOMPARE(planned.value("failures")[0]["reason"].toString(),
             QStringLiteral("not a picture Tovix can read"));
    QCOMPARE(planned.value("moves")[0]["state"].toString(), QStringLiteral("planned"));
    QCOMPARE(planned.value("moves")[0]["moved"]["where"].toString(), QStringLiteral("folder"));

    const Outcome real = runTovix(QList<QByteArray>{"scan", f.root, "--json"} + options);
    QCOMPARE(real.status, 1);
    const QJsonObject made = checkedReport(real.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(made.value("moved").toInt(), 2);
    QCOMPARE(made.value("files").toInt(), 5);
    QCOMPARE(made.value("run").toInt(), 1);
    // Collected by name and compared as a whole after the loop, so the test does not depend on the
    // order of the two moves in the report.
    QMap<QString, QString> keptBy;
    for (const QJsonValue &move : made.value("moves").toArray()) {
        keptBy.insert(move["moved"]["name"].toString(), move["kept"]["name"].toString());
        QCOMPARE(move["moved"]["where"].toString(), QStringLiteral("holding"));
        // A name beginning with a backslash is the escaped form, and its path in the report is
        // escaped too, so it cannot be looked up on disk as it stands. Only the plainly named file
        // is looked for.
        QVERIFY(exists(move["moved"]["path"].toString().toLatin1()) ||
                move["moved"]["name"].toString().startsWith('\\'));
        QCOMPARE(move["kept"]["where"].toString(), QStringLiteral("folder"));
        QCOMPARE(move["moved"]["width"].toInt(), 64);
        QCOMPARE(move["kept"]["height"].toInt(), 48);
    }
    QCOMPARE(keptBy, (QMap<QString, QString>{{QStringLiteral("\\x82\\xa0.bmp"), "c.bmp"},
                                             {"b.bmp", "a.bmp"}}));
    const JournalFormat::Content journal = readJournal(f.root);
    QCOMPARE(journal.runs.size(), 1);
    // 90 is the value given with --threshold above: the settings reach the journal as well as the
    // report.
    QCOMPARE(journal.runs.first().settings.threshold, 90);

    const QJsonObject reviewed = checkedReport(runTovix({"review", f.root, "--json"}).out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(reviewed.value("runs")[0]["moves"].toArray().size(), 2);
    // bad.jpg is still listed as a failure of the run when the run is read back from the journal,
    // with the same number that the scan gave.
    QCOMPARE(reviewed.value("runs")[0]["failures"][0]["number"].toInt(), 481);

    const auto scanned = snapshot(f.root);
    const Outcome wouldRestore = runTovix({"restore", f.root, "-n", "--json"});
    QCOMPARE(wouldRestore.status, 0);
    QCOMPARE(snapshot(f.root), scanned);
    const QJsonObject checked = checkedReport(wouldRestore.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(checked.value("planned").toInt(), 2);
    // In a dry run the files that could go back are counted under planned, and restored stays 0,
    // just as a dry scan keeps moved at 0.
    QCOMPARE(checked.value("restored").toInt(-1), 0);
    QCOMPARE(checked.value("outcomes")[0]["result"].toString(), QStringLiteral("planned"));

    // Restores both files for good, so that the report after it covers a folder where nothing is
    // left to do: both moves count as already restored, and their files are shown as restored to
    // the folder.
    runTovix({"restore", f.root});
    const QJsonObject again = checkedReport(runTovix({"restore", f.root, "--json"}).out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(again.value("alreadyRestored").toInt(), 2);
    QCOMPARE(again.value("outcomes")[0]["moved"]["where"].toString(), QStringLiteral("restored"));

    // The documentation's examples are held to the same schema.
    const QByteArray doc = readFile(TOVIX_SOURCE_DIR "/docs/json.md");
    // The match is lazy and the dot also takes line ends, so each match stops at the first closing
    // fence. A greedy match would swallow everything from the first example to the last as one.
    static const QRegularExpression block(QStringLiteral("```json\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList commands;
    for (const auto &match : block.globalMatch(QString::fromUtf8(doc))) {
        const QJsonObject example = checkedReport(match.captured(1).toUtf8(), &fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        commands << example.value("command").toString();
    }
    // Also guards the loop above: if the pattern matched nothing, no example would be checked and
    // the loop would pass in silence. An example added to the document has to be added here in its
    // place.
    QCOMPARE(commands, (QStringList{"scan", "review", "restore", "apply"}));
}

// With the standard formats, the PNG and HEIC files of the folder are left
// alone and said to be; --formats all looks at them, and the PNG, a copy of
// a.bmp, is judged the same as it.
void TestCli::scanSaysWhatOtherFormatsItLeftOut()
{
    Folder f;
    f.addPair();
    // The same picture as a.bmp and b.bmp, in a format the standard scan leaves out. y.HEIC has a
    // picture of its own, and its upper-case ending has to be recognised as well.
    f.add("x.png", encode(pattern(51), "png"));
    f.add("y.HEIC", encode(pattern(53), "heic"));
    const QByteArray said = "2 files in other picture formats (PNG, WebP, TIFF, HEIC) were not "
                            "looked at: scan with --formats all to include them";

    const Outcome standard = runTovix({"scan", "-n", f.root});
    QCOMPARE(standard.status, 0);
    const QList<QByteArray> lines = standard.out.split('\n');
    // One move, the note about the other formats, the summary, and the empty part behind the last
    // newline.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(1), said);
    QVERIFY2(lines.at(2).startsWith("3 picture files, 1 would move, 0 errors"),
             lines.at(2).constData());
    QCOMPARE(runTovix({"scan", "-n", "-q", f.root}).out, QByteArray());

    QString fault;
    const QJsonObject report =
        checkedReport(runTovix({"scan", "-n", "--json", f.root}).out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(report.value("otherFormats")["files"].toInt(), 2);
    QCOMPARE(report.value("otherFormats")["include"].toString(), QStringLiteral("--formats all"));

    const Outcome all = runTovix({"scan", f.root, "--formats", "all"});
    QCOMPARE(all.status, 0);
    QVERIFY2(!all.out.contains("not looked at"), all.out.constData());
    // a.bmp, b.bmp and x.png are now one picture, of which one file stays and two move. c.bmp and
    // y.HEIC match nothing.
    QVERIFY2(all.out.contains("5 picture files, 2 moved, 0 errors"), all.out.constData());
    QVERIFY2(all.out.contains("x.png"), all.out.constData());
    QVERIFY(exists(f.path("y.HEIC")));
    // The review reads the PNG's pixels as it reads a BMP's.
    const QJsonObject reviewed = checkedReport(runTovix({"review", "--json", f.root}).out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The test does not fix whether x.png was moved or kept, so both sides of each move are
    // searched. The list has to end with exactly one 64, which means that the PNG appears once and
    // its width could be read.
    QStringList sized;
    for (const QJsonValue &move : reviewed.value("runs")[0]["moves"].toArray())
        for (const char *side : {"moved", "kept"})
            if (move[side]["name"].toString() == QLatin1String("x.png"))
                sized << QString::number(move[side]["width"].toInt());
    QCOMPARE(sized, QStringList{"64"});
    const QJsonObject allReport =
        checkedReport(runTovix({"scan", "-n", "--json", "--formats", "png", f.root}).out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // y.HEIC is still in the folder and png does not cover it, yet the key is absent: once the
    // formats are named on the command line, what they leave out is not pointed out.
    QVERIFY(!allReport.contains("otherFormats"));
}

void TestCli::reviewListsAndPagesOnlyFilesOfTheFolder()
{
    Folder f;
    const QByteArray one = encode(pattern(61), "bmp");
    // The name holds characters that mean something in HTML. This is the longer file, so it is the
    // one kept; the other, whose name is not UTF-8, moves. The one page thus has to show both
    // awkward names.
    f.add("<i>&\"x.bmp", one + "longer");
    f.add(kShiftJis, one);
    QCOMPARE(runTovix({"scan", f.root}).status, 0);

    QTemporaryDir elsewhere; // a page is never written into the folder
    const QByteArray page = QFile::encodeName(elsewhere.filePath(QStringLiteral("review.html")));
    const Outcome review = runTovix({"review", f.root, "--html", page});
    QCOMPARE(review.status, 0);
    QVERIFY2(review.out.startsWith("run 1  "), review.out.constData());
    QVERIFY2(review.out.contains("  \\x82\\xa0.bmp -> Tovix_Temp/\\x82\\xa0.bmp  "),
             review.out.constData());
    QVERIFY2(review.out.contains("\n    same picture as <i>&\"x.bmp  "), review.out.constData());

    const QByteArray html = readFile(page);
    // The name appears with its special characters escaped, and the next check makes sure that it
    // does not also appear raw, where a browser would take it as a tag.
    QVERIFY(html.contains("&lt;i&gt;&amp;&quot;x.bmp"));
    QVERIFY(!html.contains("<i>"));
    QVERIFY(html.contains("\\x82\\xa0.bmp"));
    // Each picture is a file directly in the folder or in its Tovix_Temp.
    static const QRegularExpression source(QStringLiteral("src=\"([^\"]*)\""));
    int pictures = 0;
    for (const auto &match : source.globalMatch(QString::fromUtf8(html))) {
        const QByteArray url = match.captured(1).toUtf8().replace("&amp;", "&");
        QVERIFY2(url.startsWith("file://"), url.constData());
        const QByteArray path = QByteArray::fromPercentEncoding(url.mid(7));
        // 12 is the length of "/Tovix_Temp/" and 1 that of the slash after the folder. What is
        // left has to be a bare name; a slash in it would mean a file deeper down or outside the
        // folder.
        const QByteArray inFolder = path.startsWith(f.root + "/Tovix_Temp/")
                                        ? path.mid(f.root.size() + 12)
                                        : path.mid(f.root.size() + 1);
        QVERIFY2(path.startsWith(f.root + "/") && !inFolder.contains('/') && exists(path),
                 path.constData());
        ++pictures;
    }
    // One picture for the moved file and one for the kept one. Without the count, a page with no
    // pictures at all would pass the loop.
    QCOMPARE(pictures, 2);
}

// A run killed during a move: review looks at the folder for the file.
void TestCli::reviewTellsWhereAnUnfinishedMoveLeftItsFile()
{
    Folder f;
    f.addPair();
    QCOMPARE(::mkdir(f.path("Tovix_Temp").constData(), 0755), 0);
    // The identity of the real b.bmp goes into the journal, which lets review recognise the file
    // in the folder as the one the move was about.
    struct stat st;
    QCOMPARE(::lstat(f.path("b.bmp").constData(), &st), 0);
    // Written by hand as a killed run leaves it: the run's opening line and two intended moves,
    // with no line to say how they ended and none to close the run. c.bmp gets a made-up identity
    // that does not match the file, so review cannot say where it is and points to restore.
    const QByteArray journal =
        QByteArray(JournalFormat::kFirstLine) + "\n" +
        JournalFormat::runLine(1, "2026-01-01T00:00:00Z", 1, f.root, {}, 3) + "\n" +
        JournalFormat::intentLine(1, 1, "b.bmp", FileIdentity::of(st), false, "a.bmp", 1) + "\n" +
        JournalFormat::intentLine(1, 2, "c.bmp", {1, 2, 3, 4}, false, "a.bmp", 1) + "\n";
    QVERIFY(writeFile(f.path("Tovix_Temp/.tovix-journal"), journal));
    const Outcome review = runTovix({"review", f.root});
    QCOMPARE(review.status, 0);
    QVERIFY2(review.out.contains("  b.bmp (the run ended during this move; the file is still in "
                                 "the folder)"),
             review.out.constData());
    QVERIFY2(review.out.contains("  c.bmp (the run ended during this move; tovix restore finds "
                                 "where it is)"),
             review.out.constData());
    QVERIFY(review.out.contains("ended before its summary"));
}

void TestCli::restoreStatuses()
{
    Folder f;
    f.addPair();
    const auto before = snapshot(f.root);
    QCOMPARE(runTovix({"scan", f.root}).status, 0);

    // Naming a run that does not exist counts as a usage error, status 2. Naming a file that was
    // never moved, as below, is status 1: the request was well formed, but nothing could be done
    // for it.
    Outcome result = runTovix({"restore", f.root, "--run", "9"});
    QCOMPARE(result.status, 2);
    QVERIFY(result.err.contains("no run 9"));
    result = runTovix({"restore", f.root, "c.bmp"});
    QCOMPARE(result.status, 1);
    QVERIFY(result.err.contains("no move of c.bmp"));
    // Neither refused call may have restored anything on the way; the rest of the test needs b.bmp
    // still held.
    QVERIFY(exists(f.path("Tovix_Temp/b.bmp")));

    // A new file takes the name in the meantime. Restoring over it would destroy it, so the move
    // is left as it is, and the check of its content below shows that the newcomer was not
    // touched.
    QVERIFY(writeFile(f.path("b.bmp"), "taken again"));
    result = runTovix({"restore", f.root});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, QByteArray("taking run 1, the newest run that moved files (--run N for "
                                    "another run, --all for every run)\n"
                                    "left b.bmp: another file has that name in the folder now\n"
                                    "0 restored, 1 left\n"));
    QCOMPARE(readFile(f.path("b.bmp")), QByteArray("taken again"));

    QCOMPARE(::unlink(f.path("b.bmp").constData()), 0);
    // With the run named, the line that says which run is taken is not printed: the output
    // compared below begins with the restored file.
    result = runTovix({"restore", f.root, "--run", "1", "b.bmp"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QByteArray("restored b.bmp from Tovix_Temp/b.bmp (run 1)\n"
                                    "1 restored, 0 left\n"));
    // The journal and its folder stay behind after a restore. With these two entries taken out,
    // the folder has to equal the snapshot made before the scan.
    auto now = snapshot(f.root);
    now.remove("Tovix_Temp/.tovix-journal");
    now.remove("Tovix_Temp");
    QCOMPARE(now, before);
    QVERIFY(runTovix({"review", f.root}).out.contains("  b.bmp  restored 20"));
}

void TestCli::journalFailureIsSaidOnce()
{
    Folder f;
    f.addPair();
    QCOMPARE(::mkdir(f.path("Tovix_Temp").constData(), 0755), 0);
    // The journal's name leads somewhere else, and the program refuses to write through it. The
    // picture is still moved, with one line on stderr and status 1 to say that the record is
    // lacking.
    QCOMPARE(::symlink("/dev/null", f.path("Tovix_Temp/.tovix-journal").constData()), 0);
    const Outcome result = runTovix({"scan", f.root});
    QCOMPARE(result.status, 1);
    // One newline means one message, although a run has several lines to write to its journal and
    // each of them could fail.
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY2(result.err.contains("/Tovix_Temp/.tovix-journal could not be written"),
             result.err.constData());
    QVERIFY(exists(f.path("Tovix_Temp/b.bmp")));
}

// A plan first, nothing moved; then its ticked moves, one run on record,
// each said as a scan says it; the report holds to the schema. A plan is
// written over a plan, never over another file.
void TestCli::planThenApply()
{
    Folder f;
    f.addPair();
    // The plan lies beside the scratch folder, not in it, so writing it does not change the
    // snapshots compared below. The scratch folder does not clean it up either, hence the guard.
    const QByteArray plan = f.root + "-plan.json";
    const auto removePlan = qScopeGuard([&] { ::unlink(plan.constData()); });
    const auto before = snapshot(f.root);
    const Outcome planned = runTovix({"scan", "--plan", plan, "--keep", "pixels", f.root});
    QCOMPARE(planned.status, 0);
    QCOMPARE(snapshot(f.root), before);
    QVERIFY2(planned.out.startsWith("group 1: stays a.bmp  "), planned.out.constData());
    QVERIFY2(planned.out.contains("\n  [x] b.bmp  "), planned.out.constData());
    QVERIFY2(planned.out.contains("; plan in " + plan + ", 1 of 1 moves chosen\n"),
             planned.out.constData());

    // Applying with -n goes through the plan and prints what would happen. The snapshot after it
    // shows that not even Tovix_Temp was made.
    const Outcome checked = runTovix({"apply", "-n", plan});
    QCOMPARE(checked.status, 0);
    QCOMPARE(checked.out, QByteArray("would move b.bmp to Tovix_Temp/b.bmp: same picture as "
                                     "a.bmp\n1 would move, 0 left of 1 chosen moves\n"));
    QCOMPARE(snapshot(f.root), before);

    const Outcome applied = runTovix({"apply", "--json", plan});
    QCOMPARE(applied.status, 0);
    QString fault;
    const QJsonObject report = checkedReport(applied.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(report.value("moved").toInt(), 1);
    QCOMPARE(report.value("outcomes")[0]["result"].toString(), QStringLiteral("moved"));
    QVERIFY(exists(f.holding("b.bmp")) && exists(f.path("a.bmp")));
    QCOMPARE(readJournal(f.root).runs.size(), 1);

    // Again: the file is no longer there, so nothing is done and that is said.
    const Outcome again = runTovix({"apply", plan});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.err.contains("/b.bmp: it is no longer in the folder"), again.err.constData());
    // Still one run on record: an apply that finds nothing to move does not add an empty run to
    // the journal.
    QCOMPARE(readJournal(f.root).runs.size(), 1);

    // The plan's file now holds something that is not a plan. The scan has to look at it before
    // writing and leave it as it is, even though the path is the same one it wrote to earlier.
    QVERIFY(writeFile(plan, "my notes"));
    const Outcome over = runTovix({"scan", "--plan", plan, f.root});
    QCOMPARE(over.status, 1);
    QVERIFY2(over.err.contains("no plan of tovix"), over.err.constData());
    QCOMPARE(readFile(plan), QByteArray("my notes"));

    // Nor into Tovix_Temp, by whatever path it is named.
    const Outcome held = runTovix({"scan", "--plan", f.root + "/./Tovix_Temp/p.json", f.root});
    QCOMPARE(held.status, 1);
    QVERIFY2(held.err.contains("a plan is never written into Tovix_Temp"), held.err.constData());
    QVERIFY(!exists(f.holding("p.json")));
}

void TestCli::plantedPlansMoveNothing_data()
{
    // In most rows from is replaced by to in a good plan. The words "cut" and "long" are not
    // looked for in the plan: the test takes them as orders to shorten or to lengthen the file. An
    // empty err marks the row that has to succeed.
    QTest::addColumn<QByteArray>("from"); // in the good plan
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("good") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("a name out of the folder")
        << QByteArray("\"name\": \"b.bmp\"") << QByteArray("\"name\": \"../b.bmp\"")
        << QByteArray("is no plan tovix can use: a name is a path");
    QTest::newRow("cut short") << QByteArray("cut") << QByteArray()
                               << QByteArray("is no plan tovix can use: it is not a JSON object");
    // Puts a 9 before the digits that are there, so 123 would become 9123. The plan stays
    // well-formed JSON and only names another folder.
    QTest::newRow("another folder's")
        << QByteArray("\"folderInode\": ") << QByteArray("\"folderInode\": 9")
        << QByteArray("is not the folder the plan was made for");
    QTest::newRow("too long") << QByteArray("long") << QByteArray()
                              << QByteArray("the plan is longer than 128 MB");
}

// A plan handed over is untrusted: a damaged or planted one is refused whole
// and nothing moves; the good one it was made from is taken.
void TestCli::plantedPlansMoveNothing()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, err);
    Folder f;
    f.addPair();
    const QByteArray plan = f.root + "-plan.json";
    const auto removePlan = qScopeGuard([&] { ::unlink(plan.constData()); });
    // The plan is made afresh for each row by the program itself, so the change made below is the
    // only thing wrong with it.
    QCOMPARE(runTovix({"scan", "-q", "--plan", plan, f.root}).status, 0);
    QByteArray bytes = readFile(plan);
    if (from == "cut")
        bytes.chop(bytes.size() / 3);
    else if (!from.isEmpty() && from != "long")
        bytes.replace(from, to);
    QVERIFY(writeFile(plan, bytes));
    // (128 << 20) + 1 is 134217729, one byte past the limit of 128 MB. truncate lengthens the file
    // with zero bytes without writing them one by one, so the row stays quick.
    if (from == "long")
        QCOMPARE(::truncate(plan.constData(), (qint64(128) << 20) + 1), 0);
    const auto before = snapshot(f.root);
    const Outcome applied = runTovix({"apply", plan});
    // The good row shows that the others are refused for their change and not for something wrong
    // in the plan they all start from.
    if (err.isEmpty()) {
        QCOMPARE(applied.status, 0);
        QVERIFY(exists(f.holding("b.bmp")));
        return;
    }
    QCOMPARE(applied.status, 1);
    QVERIFY2(applied.err.contains(err) && applied.err.endsWith("; nothing was moved\n"),
             applied.err.constData());
    QCOMPARE(snapshot(f.root), before);
}

// While another run holds the folder, scan and restore change nothing, review
// shows nothing out of date, and each exits with 3.
void TestCli::folderAnotherRunHolds()
{
    Folder f;
    f.addPair();
    // The first run gives restore a file to put back and review something to list, so their
    // silence later is due to the lock and not to an empty record.
    QCOMPARE(runTovix({"scan", f.root}).status, 0);
    const auto before = snapshot(f.root);
    const int fd = ::open(f.root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Declared before the lock, so it runs after the lock's destructor: the descriptor is still
    // open while the lock is being released.
    const auto closeFd = qScopeGuard([&] { ::close(fd); });
    FolderLock other;
    // This process holds the folder for the rest of the test, as a second run would. A default
    // OpenOutcome stands for success.
    QCOMPARE(other.acquire(FileSystem::real(), fd), OpenOutcome());

    // A further copy of a.bmp gives the scan something to move. It is taken away again before the
    // last comparison with the snapshot.
    QVERIFY(writeFile(f.path("d.bmp"), readFile(f.path("a.bmp"))));
    const Outcome scanned = runTovix({"scan", f.root});
    QCOMPARE(scanned.status, 3);
    QCOMPARE(scanned.err,
             "tovix: " + f.root + ": another run is working on the folder; nothing was moved\n");
    const Outcome reported = runTovix({"scan", "--json", f.root});
    QCOMPARE(reported.status, 3);
    QString fault;
    const QJsonObject report = checkedReport(reported.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QJsonObject busy = report.value("failures")[0].toObject();
    QCOMPARE(busy.value("kind").toString(), QStringLiteral("folderBusy"));
    QCOMPARE(busy.value("path").toString(), QString::fromUtf8(f.root));
    // The system's own error for a lock that someone else holds, passed on unchanged in the
    // report.
    QCOMPARE(busy.value("number").toInt(), EWOULDBLOCK);
    QVERIFY(exists(f.path("d.bmp")));
    const Outcome restored = runTovix({"restore", f.root});
    QCOMPARE(restored.status, 3);
    QVERIFY(!exists(f.path("b.bmp")));
    const Outcome reviewed = runTovix({"review", f.root});
    QCOMPARE(reviewed.status, 3);
    QVERIFY2(reviewed.out.isEmpty() && reviewed.err.contains("another run is working on"),
             reviewed.err.constData());
    QCOMPARE(::unlink(f.path("d.bmp").constData()), 0);
    QCOMPARE(snapshot(f.root), before);
}

// A file where Tovix_Temp should be: the run is refused, said so on stderr
// and in the report, and nothing moves.
void TestCli::holdingFolderThatCannotBeMade()
{
    Folder f;
    f.addPair();
    // An ordinary file has the name the program needs for its holding folder. It belongs to the
    // user, so it may be neither replaced nor removed; the snapshot at the end covers it too.
    QVERIFY(writeFile(f.path("Tovix_Temp"), "not a folder"));
    const auto before = snapshot(f.root);
    const Outcome said = runTovix({"scan", f.root});
    QCOMPARE(said.status, 1);
    QCOMPARE(said.err, "tovix: " + f.root + "/Tovix_Temp: cannot make Tovix_Temp: " +
                           CliOutput::errnoText(ENOTDIR) + "; nothing was moved\n");
    const Outcome reported = runTovix({"scan", "--json", f.root});
    QCOMPARE(reported.status, 1);
    QString fault;
    const QJsonObject report = checkedReport(reported.out, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QJsonObject refused = report.value("failures")[0].toObject();
    QCOMPARE(refused.value("kind").toString(), QStringLiteral("holdingFolder"));
    QCOMPARE(refused.value("path").toString(), QString::fromUtf8(f.root + "/Tovix_Temp"));
    QCOMPARE(refused.value("number").toInt(), ENOTDIR);
    QCOMPARE(snapshot(f.root), before);
}

// SIGINT asks for a stop as the Stop button does: the run ends at its next
// poll and the summary is still printed.
void TestCli::interruptStopsLikeStop()
{
    Folder f;
    f.addManyPairs();
    ProgramRun::Running running(TOVIX_PROGRAM, {"scan", f.root}, piped());
    // Waiting for the first printed move makes sure that the signal comes while the run is at
    // work. The limit of 60000 ms keeps a program that hangs from holding up the test for ever.
    const QByteArray first = running.readLine(60000);
    QVERIFY(!first.isEmpty());
    ::kill(running.pid(), SIGINT);
    const Outcome result = running.finish(60000);
    QVERIFY(!result.timedOut);
    // 128 + 2, the shell's way of saying that a program ended on SIGINT.
    QCOMPARE(result.status, 130);
    // finish returns only what came after the line already read, so the two are joined before the
    // output is examined. trimmed takes off the last newline, or the last part of the split would
    // be empty.
    const QByteArray out = first + result.out;
    const QByteArray summary = out.trimmed().split('\n').last();
    QVERIFY2(summary.contains("(stopped)"), summary.constData());
    // Takes the number from the second part of the summary: from "1200 picture files, 37 moved, 0
    // errors" it is " 37 moved", then "37". The lower bound holds because one move was already
    // printed before the signal.
    const qint64 moved = summary.split(',').at(1).trimmed().split(' ').first().toLongLong();
    QVERIFY2(moved >= 1 && moved < 600, summary.constData());
    // What the summary says has to agree with the disk: one file for each move, plus one for the
    // journal.
    QCOMPARE(qint64(namesIn(f.path("Tovix_Temp")).size()), moved + 1); // and the journal
}

// A folder whose name is not UTF-8 is scanned, reviewed and restored by its
// own bytes; the folder its UTF-8 decoding names, beside it, is not touched.
void TestCli::folderGivenAsItsBytes()
{
    Folder f;
    // The byte 0xff does not occur in UTF-8. A program that turned the argument into a QString and
    // back would get the replacement character, which is exactly the name of the second folder,
    // and would work on the wrong one without any error.
    const QByteArray asked = f.path("x-\xff");
    const QByteArray lookalike = f.path("x-\xef\xbf\xbd"); // "x-" and U+FFFD
    const QByteArray one = encode(pattern(71), "bmp");
    for (const QByteArray &folder : {asked, lookalike}) {
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QVERIFY(writeFile(joinPath(folder, "a.bmp"), one + "longer"));
        QVERIFY(writeFile(joinPath(folder, kShiftJis), one));
        QVERIFY(writeFile(joinPath(folder, "bad.jpg"), "not a picture"));
    }
    // Both folders have the same contents, so acting on the wrong one would look like success in
    // the output. Only this snapshot, compared at the end, shows the difference.
    const auto untouched = snapshot(lookalike);
    const QByteArray shown = JournalFormat::escapeName(asked);
    QVERIFY(shown.endsWith("/x-\\xff"));

    const Outcome dry = runTovix({"scan", asked, "--dry-run", "--json"});
    QCOMPARE(dry.status, 1); // bad.jpg
    const QJsonObject planned = QJsonDocument::fromJson(dry.out).object();
    QCOMPARE(planned.value("folder").toString(), QString::fromUtf8(shown));
    QCOMPARE(planned.value("files").toInt(), 3);
    QCOMPARE(planned.value("planned").toInt(), 1);
    QCOMPARE(planned.value("moved").toInt(), 0);
    QCOMPARE(planned.value("failures")[0]["path"].toString(),
             QString::fromUtf8(shown + "/bad.jpg"));

    // A trailing "/" is trimmed from the bytes as well.
    const Outcome scanned = runTovix({"scan", asked + "/"});
    QCOMPARE(scanned.status, 1);
    QVERIFY2(scanned.out.startsWith("moved \\x82\\xa0.bmp to Tovix_Temp/\\x82\\xa0.bmp: same "
                                    "picture as a.bmp\n"),
             scanned.out.constData());
    QCOMPARE(scanned.err, "tovix: cannot read " + shown +
                              "/bad.jpg: not a picture Tovix can read (error 481)\n");
    QVERIFY(exists(joinPath(asked, "Tovix_Temp/" + kShiftJis)));
    const JournalFormat::Content journal = readJournal(asked);
    QCOMPARE(journal.runs.size(), 1);
    // The journal gives back the folder's raw bytes, while the report and the messages show the
    // escaped form.
    QCOMPARE(journal.runs.first().folder, asked);

    const Outcome review = runTovix({"review", asked});
    QCOMPARE(review.status, 0);
    QVERIFY2(review.out.contains("  \\x82\\xa0.bmp -> Tovix_Temp/\\x82\\xa0.bmp  "),
             review.out.constData());
    QVERIFY2(review.out.contains("\n    same picture as a.bmp  "), review.out.constData());

    // The file is also named by its raw bytes, as a shell passes them on, and not by the escaped
    // name that review prints.
    const Outcome restored = runTovix({"restore", asked, kShiftJis});
    QCOMPARE(restored.status, 0);
    QCOMPARE(restored.out, QByteArray("taking run 1, the newest run that moved files (--run N for "
                                      "another run, --all for every run)\n"
                                      "restored \\x82\\xa0.bmp from Tovix_Temp/\\x82\\xa0.bmp "
                                      "(run 1)\n1 restored, 0 left\n"));
    QCOMPARE(readFile(joinPath(asked, kShiftJis)), one);
    QCOMPARE(snapshot(lookalike), untouched);
}

// `tovix scan F | head -n 1`: the run stops as at Ctrl-C once the reader is
// gone, the journal ends it, and the status says the pipe broke.
void TestCli::brokenPipeStopsTheRunCleanly()
{
    Folder f;
    f.addManyPairs();
    ProgramRun::Running running(TOVIX_PROGRAM, {"scan", f.root}, piped());
    const QByteArray first = running.readLine(-1);
    // Closing the reading end makes the program's next write fail. The line read before it shows
    // that the run had begun to move files.
    running.closeOutput();
    const Outcome result = running.finish(-1);

    QVERIFY2(first.startsWith("moved p"), first.constData());
    // 128 + 13, the shell's way of saying that a program ended on SIGPIPE.
    QCOMPARE(result.status, 141);
    QCOMPARE(result.err, QByteArray()); // the reader chose to stop: nothing to say
    const JournalFormat::Content journal = readJournal(f.root);
    QCOMPARE(journal.runs.size(), 1);
    const JournalFormat::Run &run = journal.runs.first();
    // The journal's last lines are written even though stdout is gone: the run is closed and
    // marked as stopped, so a later review does not take it for a killed one.
    QVERIFY(run.ended);
    QVERIFY(run.stopped);
    QVERIFY2(run.moved >= 1 && run.moved < 600, QByteArray::number(run.moved).constData());
}

void TestCli::outputThatCannotBeWritten_data()
{
    QTest::addColumn<Output>("to");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("error");
    // The error numbers are the system's: writing to a closed descriptor gives EBADF, and writing
    // to a full device gives ENOSPC.
    QTest::newRow("stdout closed") << Output::Closed << false << EBADF;
    QTest::newRow("disk full") << Output::Full << false << ENOSPC;
    // Nothing is written before the end: the last flush fails.
    QTest::newRow("disk full, the JSON at the end") << Output::Full << true << ENOSPC;
}

// A write to stdout that fails stops the run as Ctrl-C does; the failure is
// said on stderr and the status is 1. A closed stdout is never taken over by
// a file the run opens (the journal stays clean).
void TestCli::outputThatCannotBeWritten()
{
    QFETCH(Output, to);
    QFETCH(bool, json);
    QFETCH(int, error);
    Folder f;
    // With --json the output comes only at the end, so a small folder is enough and its one move
    // is complete before the failure. Without it the failure has to come in the middle of the run,
    // which takes many moves still to be made.
    if (json)
        f.addPair();
    else
        f.addManyPairs();
    QList<QByteArray> args{"scan", f.root};
    if (json)
        args << "--json";
    const Outcome result = runTovix(args, to);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err,
             "tovix: the output could not be written: " + CliOutput::errnoText(error) + "\n");
    const JournalFormat::Content journal = readJournal(f.root);
    // An open takes the lowest free descriptor. With stdout closed that could be number 1, and
    // text meant for stdout would land in the file opened there. A journal without any unreadable
    // line shows that this did not happen to it.
    QCOMPARE(journal.skippedLines, 0);
    QCOMPARE(journal.runs.size(), 1);
    const JournalFormat::Run &run = journal.runs.first();
    QVERIFY(run.ended);
    // A failed write in the middle stops the run. In the JSON case the run was already over when
    // the write failed, so it is on record as complete, with its one move.
    QCOMPARE(run.stopped, !json);
    QVERIFY2(json ? run.moved == 1 : run.moved < 600, QByteArray::number(run.moved).constData());
}

// A folder that may not be read is said to be so, with the system's reason,
// and nothing is made in it. Root reads every folder: the program then runs
// as nobody.
void TestCli::folderThatCannotBeRead()
{
    Folder f;
    // The outer folder has to be open to others, so that nobody can reach the locked one inside
    // it; otherwise the error would be about the wrong folder.
    QCOMPARE(::chmod(f.root.constData(), 0755), 0);
    const QByteArray locked = f.path("locked");
    QCOMPARE(::mkdir(locked.constData(), 0755), 0);
    QVERIFY(writeFile(joinPath(locked, "a.bmp"), encode(pattern(81), "bmp")));
    QVERIFY(writeFile(joinPath(locked, "b.bmp"), encode(pattern(81), "bmp")));
    QCOMPARE(::chmod(locked.constData(), 0), 0);
    // Gives the folder its rights back even when a check fails and leaves the test early, so that
    // the scratch folder can be cleared away.
    const auto unlock = qScopeGuard([&] { ::chmod(locked.constData(), 0755); });
    const bool asNobody = ::geteuid() == 0;
    QVERIFY2(!asNobody || !programForNobody().isEmpty(), "no copy of the program for nobody");
    const Outcome result = asNobody ? tovixAsNobody({"scan", locked}) : runTovix({"scan", locked});
    // 127 is the usual status for a program that could not be started. It is told apart here, so a
    // fault in the setup is not taken for a wrong answer from the program.
    QVERIFY2(result.status != 127, "nobody cannot reach the program or the folder");
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "tovix scan: cannot read the folder " + locked + ": " +
                             CliOutput::errnoText(EACCES) + "\n");
    QCOMPARE(result.out, QByteArray());
    ::chmod(locked.constData(), 0755);
    // Only the two pictures are there: no Tovix_Temp was made in a folder that could not be read.
    QCOMPARE(namesIn(locked), (QList<QByteArray>{"a.bmp", "b.bmp"}));
}

// scanPrintsMovesFailuresAndSummary sees no bar on a pipe; on a terminal
// the bar is drawn as the run starts, again below each line printed (it
// stays on the screen), ends at 100 % and is taken off its line again.
void TestCli::progressBarOnlyOnATerminal()
{
    Folder f;
    f.addPair();
    const Outcome result = runTovix({"scan", f.root}, Output::Terminal);
    QCOMPARE(result.status, 0);
    const QByteArray &shown = result.out;
    // Three files make 3 x 2 / 2 = 3 pairs. The line begins with a carriage return and ends with
    // the sequence that clears the rest of the line, so a shorter bar leaves nothing of a longer
    // one behind.
    QVERIFY2(shown.startsWith("\r[" + QByteArray(30, '.') + "]   0%  0/3 pairs\033[K"),
             shown.constData());
    // The terminal turns each newline of the program into a carriage return and a newline, hence
    // the \r\n after the move. The bar is then drawn anew on the line below it.
    QVERIFY2(shown.contains("moved b.bmp to Tovix_Temp/b.bmp: same picture as a.bmp\r\n\r["),
             shown.constData());
    // At the end the full bar is followed by a return and a clear with nothing after them, so the
    // summary starts on a clean line.
    QVERIFY2(shown.contains("] 100%  3/3 pairs\033[K\r\033[K"), shown.constData());
}

void TestCli::progressLine_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    // -1 stands for a time that is not known, and the line then ends after the pairs.
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("start") << qint64(0) << qint64(4950) << qint64(-1)
                           << QByteArray("[..........]   0%  0/4950 pairs");
    // A quarter of 10 cells is 2.5, and the bar shows 2: cells are rounded down, so the bar never
    // claims more than was done.
    QTest::newRow("a quarter, 90 s left")
        << qint64(25) << qint64(100) << qint64(90)
        << QByteArray("[##........]  25%  25/100 pairs  1:30 left");
    // 3996 s is 66 x 60 + 36. Minutes are not turned into hours, and one pair in a thousand still
    // shows as 0%.
    QTest::newRow("past an hour left") << qint64(1) << qint64(1000) << qint64(3996)
                                       << QByteArray("[..........]   0%  1/1000 pairs  66:36 left");
    QTest::newRow("done") << qint64(100) << qint64(100) << qint64(-1)
                          << QByteArray("[##########] 100%  100/100 pairs");
    // With fewer than two files there are no pairs. The line then shows a finished run instead of
    // dividing by a total of zero.
    QTest::newRow("nothing to compare")
        << qint64(0) << qint64(0) << qint64(-1) << QByteArray("[##########] 100%  0/0 pairs");
}

void TestCli::progressLine()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, secondsLeft);
    QFETCH(QByteArray, line);
    QCOMPARE(ProgressBar::line(done, total, secondsLeft, 10), line);
}

// Never as wide as the terminal, so it never wraps: the bar gives way first,
// then the time left and the pairs.
void TestCli::progressFitsTheTerminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("wide: the bar at its widest")
        << 200
        << "[" + QByteArray(7, '#') + QByteArray(23, '.') + "]  25%  250/1000 pairs  1:30 left";
    // 25 % of 15 cells is 3.75, so 3 are filled. The whole line is 49 characters long, which is
    // the most that 50 columns allow.
    QTest::newRow("50 columns: a shorter bar")
        << 50
        << "[" + QByteArray(3, '#') + QByteArray(12, '.') + "]  25%  250/1000 pairs  1:30 left";
    QTest::newRow("40 columns: no time left")
        << 40 << QByteArray("[####............]  25%  250/1000 pairs");
    // Share and pairs take 20 characters. A bar of 6 cells would still fit in 29, but one that
    // short is not drawn. At 20 columns the same text would fill the line to its edge, so only the
    // share is left.
    QTest::newRow("30 columns: no bar") << 30 << QByteArray(" 25%  250/1000 pairs");
    QTest::newRow("20 columns: the share") << 20 << QByteArray(" 25%");
    QTest::newRow("3 columns") << 3 << QByteArray(" 2");
}

void TestCli::progressFitsTheTerminal()
{
    QFETCH(int, columns);
    QFETCH(QByteArray, line);
    const QByteArray fitted = ProgressBar::fitted(250, 1000, 90, columns);
    QCOMPARE(fitted, line);
    // Strictly smaller: a character in the last column can already make a terminal wrap, and the
    // carriage return would then go back to the start of the wrong line.
    QVERIFY(fitted.size() < columns);
}

void TestCli::timeLeft_data()
{
    // Reports as (ms since the start, pairs done), then the moment asked about.
    QTest::addColumn<QList<QPoint>>("reports");
    QTest::addColumn<qint64>("total");
    // -1 means that no estimate is given. The progress line then leaves the time out.
    QTest::addColumn<qint64>("seconds");
    // The first report came after every file was decoded: the pace up to it
    // says nothing of the pairs after it (it once read "178:40 left" for a
    // 17 s run).
    QTest::newRow("one report, late")
        << QList<QPoint>{{14000, 1499}} << qint64(1124250) << qint64(-1);
    QTest::newRow("reports spanning less than 2 s")
        << QList<QPoint>{{14000, 1499}, {15000, 300000}, {15900, 600000}} << qint64(1124250)
        << qint64(-1);
    // From the first report to the last, 200 pairs passed in 2 s, which is 100 a second, and the
    // remaining 700 take 7 s. Counting from the start instead would give 300 pairs in 7 s and an
    // estimate of about 16 s.
    QTest::newRow("a steady pace, from the first report on")
        << QList<QPoint>{{5000, 100}, {6000, 200}, {7000, 300}} << qint64(1000) << qint64(7);
    // 10 pairs a second for a minute, then 100: the last 20 s or so count.
    QTest::newRow("a pace that changes")
        << QList<QPoint>{{1000, 0},     {31000, 300},  {61000, 600},  {71000, 1600},
                         {81000, 2600}, {91000, 3600}, {101000, 4600}}
        << qint64(10600) << qint64(60);
    // No pair passed between the reports, so the pace is zero and cannot be divided by; no
    // estimate is given.
    QTest::newRow("no pairs passed lately")
        << QList<QPoint>{{1000, 50}, {9000, 50}} << qint64(100) << qint64(-1);
    // When all pairs are done the answer is also -1 and not 0, so the finished line shows no time
    // left.
    QTest::newRow("done") << QList<QPoint>{{1000, 50}, {9000, 100}} << qint64(100) << qint64(-1);
}

void TestCli::timeLeft()
{
    QFETCH(QList<QPoint>, reports);
    QFETCH(qint64, total);
    QFETCH(qint64, seconds);
    TimeLeft left;
    for (const QPoint &report : reports)
        left.add(report.x(), report.y());
    // Asked at the moment of the last report, with the pairs it gave. x is the time in
    // milliseconds and y the count of pairs; QPoint only serves as a pair of whole numbers.
    QCOMPARE(left.seconds(reports.last().x(), reports.last().y(), total), seconds);
}

// Without a display the window is not tried: Qt would abort. The commands
// and their help need none.
void TestCli::windowWithoutADisplay()
{
    ProgramRun::Options noDisplay;
    // QT_QPA_PLATFORM has to go as well: a test run often sets it to a platform that needs no
    // display, and the window would then open after all.
    noDisplay.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // A window that did open would wait for a user who never comes. The limit ends such a run, and
    // timedOut reports it.
    noDisplay.timeoutMs = 30000;
    const Outcome window = ProgramRun::run(TOVIX_PROGRAM, {}, noDisplay);
    QVERIFY(!window.timedOut);
    QCOMPARE(window.status, 1);
    QVERIFY2(window.err.startsWith("tovix: no display to open the window on"),
             "no words for the missing display");
    // The same environment again, for a command that opens no window: it has to answer as usual,
    // with status 0.
    const Outcome help = ProgramRun::run(TOVIX_PROGRAM, {"help", "scan"}, noDisplay);
    QVERIFY(!help.timedOut);
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith("Usage: tovix scan"));
}

// The test itself runs without a GUI application, so it needs no display; what it checks are the
// programs it starts and the classes it calls directly.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
