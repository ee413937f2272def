// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commandline.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace tovix {

namespace CommandLine {

namespace {

// Turns the raw argument list into one value of the Arguments variant, telling the caller what to
// run, or what to print and with which status. parse() looks at the word after the program's name
// and hands the list to one parser function per command, or to the window's. Each of them declares
// its options, lets QCommandLineParser read them, answers a request for help, and then checks the
// values while filling its own struct. A check that fails returns a Finished built by
// usageError(), so no half-filled struct leaves here. Nothing is run or opened in these functions.
const QString kProgram = QStringLiteral("tovix");

// Every byte survives the trip through QString and back.
QString bytesToText(const QByteArray &bytes)
{
    // Latin-1 maps each byte 0-255 to the code point of the same number: 0xE9 becomes U+00E9 and
    // textToBytes() makes it 0xE9 again. Decoding as UTF-8 would replace invalid bytes, and such a
    // file name would no longer match the one on disk.
    return QString::fromLatin1(bytes);
}

// Only for text that came from bytesToText(): a character above U+00FF has no Latin-1 byte and
// would be lost.
QByteArray textToBytes(const QString &text)
{
    return text.toLatin1();
}

Finished finished(int status, const QString &output, const QString &error = {})
{
    return {status, output, error};
}

// An empty command stands for window mode, where the program's name stands alone. For "scan" and
// "FOLDER is missing", stderr gets "tovix scan: FOLDER is missing", then "Try 'tovix scan
// --help'." on a second line; stdout stays empty.
Finished usageError(const QString &command, const QString &message)
{
    const QString who = command.isEmpty() ? kProgram : kProgram + ' ' + command;
    return finished(kUsage, {},
                    who + QStringLiteral(": ") + message + QStringLiteral("\nTry '") + who +
                        QStringLiteral(" --help'.\n"));
}

// The parser's failure in this program's words: the option as it is typed.
QString parserError(const QCommandLineParser &parser)
{
    // Unknown options come before any other failure of the parse. The parser gives their names
    // without dashes, so the dashes are put back by length: "x" becomes "-x" and "colour" becomes
    // "--colour". Only the first one is named.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString &option = unknown.first();
        return QStringLiteral("unknown option '%1%2'")
            .arg(option.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), option);
    }
    // These patterns follow the English wording of Qt's messages. If Qt words or translates them
    // differently, neither matches and the function returns Qt's own text, so the user still gets
    // a reason.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    // The second group takes in the "=value" part, to leave only the option: "Unexpected value
    // after '--json=1'." becomes "--json takes no value".
    static const QRegularExpression unexpected(
        QStringLiteral("^Unexpected value after '([^=]*)(=.*)?'\\.$"));
    const QString text = parser.errorText();
    if (const auto m = missing.match(text); m.hasMatch())
        return QStringLiteral("%1 needs a value").arg(m.captured(1));
    if (const auto m = unexpected.match(text); m.hasMatch())
        return QStringLiteral("%1 takes no value").arg(m.captured(1));
    return text;
}

// -n (where the command can change files), -q, -v and --json.
void addCommonOptions(QCommandLineParser &parser, const QString &dryRunText)
{
    // An empty text leaves -n undeclared, so the parser refuses it as an unknown option rather
    // than silently accepting it in a command that has no dry run.
    if (!dryRunText.isEmpty())
        parser.addOption({{QStringLiteral("n"), QStringLiteral("dry-run")}, dryRunText});
    parser.addOptions({
        {{QStringLiteral("q"), QStringLiteral("quiet")},
         QStringLiteral("Print failures only (and the JSON report, with --json).")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Print every outcome on its own line, with its details.")},
        {QStringLiteral("json"),
         QStringLiteral("Print one machine-readable report instead (see docs/json.md).")},
    });
}

// optionNames() lists the options as they were typed, not under one common name, so both spellings
// have to be looked for.
bool dryRunAsked(const QCommandLineParser &parser)
{
    return parser.optionNames().contains(QStringLiteral("n")) ||
           parser.optionNames().contains(QStringLiteral("dry-run"));
}

// Fills the Reporting base that the command structs share. On false, error is set and the flags
// are already written, so the caller must drop the struct, as the callers here do by returning the
// error. --json may go with either of the other two.
bool takeReporting(const QCommandLineParser &parser, Reporting &a, QString &error)
{
    a.quiet = parser.isSet(QStringLiteral("quiet"));
    a.verbose = parser.isSet(QStringLiteral("verbose"));
    a.json = parser.isSet(QStringLiteral("json"));
    if (a.quiet && a.verbose) {
        error = QStringLiteral("--quiet and --verbose exclude each other");
        return false;
    }
    return true;
}

// QCommandLineParser's help names the program by the running application's
// arguments; there may be none yet, so the usage line is written here.
QString helpText(QCommandLineParser &parser, const QString &usage)
{
    QString text = parser.helpText();
    // Qt's help starts with its own usage line. Everything from the first line break on is kept,
    // break included, and the given usage takes the place of what came before it.
    const qsizetype end = text.indexOf('\n');
    return QStringLiteral("Usage: ") + usage + text.mid(end);
}

// Reads one numeric option, with both bounds allowed. When the option is absent, value is left
// alone, so the default already in the caller's struct stands. On failure value is also unchanged
// and error holds the message: "--threshold 49" gives "--threshold takes a whole number from 50 to
// 100, not '49'".
bool readLevel(const QCommandLineParser &parser, const QString &name, int low, int high, int &value,
               QString &error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int n = parser.value(name).toInt(&ok);
    // toInt() returns 0 for text that is no number, and 0 is a valid tolerance, so ok must be
    // tested as well as the range.
    if (!ok || n < low || n > high) {
        // The user's own text is filled in last: a "%1" typed in it would otherwise be taken for a
        // placeholder by a later arg().
        error = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'")
                    .arg(name)
                    .arg(low)
                    .arg(high)
                    .arg(parser.value(name));
        return false;
    }
    value = n;
    return true;
}

// Shared by the declaration, the lookup and the value check, which must all use the same name.
const QString kSortOption = QStringLiteral("sort");

QCommandLineOption sortOption()
{
    return {kSortOption, QStringLiteral("\"agreement\": the least alike moves first."),
            QStringLiteral("ORDER")};
}

// Sets the flag only for the one accepted order and leaves it as it was when the option is absent.
// Any other word, an empty one included, is an error, not ignored.
bool readSort(const QCommandLineParser &parser, bool &leastAlikeFirst, QString &error)
{
    if (!parser.isSet(kSortOption))
        return true;
    if (parser.value(kSortOption) != QLatin1String("agreement")) {
        error = QStringLiteral("--sort takes 'agreement', not '%1'").arg(parser.value(kSortOption));
        return false;
    }
    leastAlikeFirst = true;
    return true;
}

QStringList withCommand(const QList<QByteArray> &args)
{
    // The command word is dropped, so that the parser sees only its options.
    QStringList list{bytesToText(args.value(0))};
    // Starts at 2 because index 1 is the command word: {"tovix", "scan", "-n", "pics"} becomes
    // {"tovix", "-n", "pics"}. The program's name must stay in front, since QCommandLineParser
    // skips the first entry; without it "-n" would be lost.
    for (qsizetype i = 2; i < args.size(); ++i)
        list << bytesToText(args.at(i));
    return list;
}

// The checks run from single options to their combinations: first each value by itself, then
// whether --keep and --sort have the plan they depend on. The first failure ends the parsing, so a
// message names one problem at a time.
Arguments parseScan(const QList<QByteArray> &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the pictures in FOLDER that show the same picture and moves the "
                       "surplus copies into FOLDER/Tovix_Temp, as the window's Start does."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder to scan."));
    parser.addOptions({
        {QStringLiteral("tolerance"),
         QStringLiteral("How far a sample point's brightness may differ, 0-50 (30)."),
         QStringLiteral("N")},
        {QStringLiteral("threshold"),
         QStringLiteral("The share of sample points that must agree, 50-100 (80)."),
         QStringLiteral("N")},
        {QStringLiteral("step"),
         QStringLiteral("The spacing of the sample grid in pixels, 1-20 (10)."),
         QStringLiteral("N")},
        {QStringLiteral("exact"),
         QStringLiteral("Only files of equal length whose samples agree exactly.")},
        {QStringLiteral("no-cache"),
         QStringLiteral("Decode every picture afresh; neither read nor keep earlier decodes.")},
        {QStringLiteral("formats"),
         QStringLiteral("The picture formats to look at, separated by commas: jpeg, gif, bmp, "
                        "png, webp, tiff, heic, or all (jpeg,gif,bmp)."),
         QStringLiteral("LIST")},
        {QStringLiteral("plan"),
         QStringLiteral("Move nothing: write every move the run would make to FILE, grouped and "
                        "ticked, for tovix apply."),
         QStringLiteral("FILE")},
        {QStringLiteral("keep"),
         QStringLiteral("With --plan, which file of a group stays: \"bytes\" (the run's rule, the "
                        "file with more bytes) or \"pixels\" (the larger picture)."),
         QStringLiteral("RULE")},
        sortOption(),
    });
    addCommonOptions(parser, QStringLiteral("Make the same decisions but change nothing on disk."));
    if (!parser.parse(withCommand(args)))
        return usageError(QStringLiteral("scan"), parserError(parser));
    // Help is answered before the positional arguments are counted, so "tovix scan --help" works
    // without a FOLDER. It comes after parse(), so an unknown option beside --help is still an
    // error.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return finished(kDone, helpText(parser, QStringLiteral("tovix scan [options] FOLDER")));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(QStringLiteral("scan"), positional.isEmpty()
                                                      ? QStringLiteral("FOLDER is missing")
                                                      : QStringLiteral("one FOLDER only"));
    ScanArguments a;
    a.folder = textToBytes(positional.first());
    QString error;
    // The bounds here are the ones that count; the option texts above repeat them for the reader,
    // so change both together. The || stops at the first level that fails, which keeps its message
    // in error.
    if (!readLevel(parser, QStringLiteral("tolerance"), 0, 50, a.settings.tolerance, error) ||
        !readLevel(parser, QStringLiteral("threshold"), 50, 100, a.settings.threshold, error) ||
        !readLevel(parser, QStringLiteral("step"), 1, 20, a.settings.step, error))
        return usageError(QStringLiteral("scan"), error);
    // --exact does not replace the levels: any that are given are still checked and stored beside
    // it.
    a.settings.itti = parser.isSet(QStringLiteral("exact")) ? Itti::Ticked : Itti::Unticked;
    a.noCache = parser.isSet(QStringLiteral("no-cache"));
    // Without the option a.formats keeps its default-constructed value. When the list is refused,
    // bad supplies the word quoted in the message.
    if (parser.isSet(QStringLiteral("formats"))) {
        QString bad;
        if (!PictureFormats::parse(parser.value(QStringLiteral("formats")), a.formats, bad))
            return usageError(QStringLiteral("scan"),
                              QStringLiteral("--formats takes %1 or all, not '%2'")
                                  .arg(PictureFormats::allNames().join(QStringLiteral(", ")), bad));
    }
    if (parser.isSet(QStringLiteral("plan"))) {
        a.planFile = textToBytes(parser.value(QStringLiteral("plan")));
        // The parser accepts --plan "" as an option with a value. An empty planFile is how the
        // check further down recognises a scan without a plan, so letting it through would turn a
        // request to move nothing into an ordinary run.
        if (a.planFile.isEmpty())
            return usageError(QStringLiteral("scan"), QStringLiteral("--plan needs a FILE"));
    }
    if (parser.isSet(QStringLiteral("keep"))) {
        const QString rule = parser.value(QStringLiteral("keep"));
        if (rule != QLatin1String("bytes") && rule != QLatin1String("pixels"))
            return usageError(
                QStringLiteral("scan"),
                QStringLiteral("--keep takes 'bytes' or 'pixels', not '%1'").arg(rule));
        // Only the two accepted words get this far, so whatever is not "pixels" is "bytes".
        a.keep = rule == QLatin1String("pixels") ? KeepRule::Pixels : KeepRule::Bytes;
    }
    if (!readSort(parser, a.leastAlikeFirst, error))
        return usageError(QStringLiteral("scan"), error);
    // Both options shape only the plan, so they are refused without one. This has to follow the
    // reading of --plan and --sort, whose results it uses. When both are given without a plan, the
    // message names --keep.
    if (a.planFile.isEmpty() && (parser.isSet(QStringLiteral("keep")) || a.leastAlikeFirst))
        return usageError(QStringLiteral("scan"), parser.isSet(QStringLiteral("keep"))
                                                      ? QStringLiteral("--keep needs --plan")
                                                      : QStringLiteral("--sort needs --plan"));
    a.dryRun = dryRunAsked(parser);
    if (!takeReporting(parser, a, error))
        return usageError(QStringLiteral("scan"), error);
    return a;
}

Arguments parseReview(const QList<QByteArray> &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the runs and moves on record in FOLDER/Tovix_Temp, newest first."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The scanned folder."));
    parser.addOption(
        {QStringLiteral("window"),
         QStringLiteral("Open the review window instead, to see and put back moves.")});
    parser.addOption({QStringLiteral("html"),
                      QStringLiteral("Also write a page showing each moved file beside the file "
                                     "it was judged a copy of."),
                      QStringLiteral("PAGE")});
    parser.addOption(sortOption());
    // The empty text means no -n here: "tovix review -n pics" ends with "unknown option '-n'".
    addCommonOptions(parser, {});
    if (!parser.parse(withCommand(args)))
        return usageError(QStringLiteral("review"), parserError(parser));
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return finished(kDone, helpText(parser, QStringLiteral("tovix review [options] FOLDER")));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(QStringLiteral("review"), positional.isEmpty()
                                                        ? QStringLiteral("FOLDER is missing")
                                                        : QStringLiteral("one FOLDER only"));
    ReviewArguments a;
    a.folder = textToBytes(positional.first());
    if (parser.isSet(QStringLiteral("html"))) {
        a.htmlPage = textToBytes(parser.value(QStringLiteral("html")));
        // An empty htmlPage is also the value when --html was not given, so an empty name is
        // refused rather than taken for no request.
        if (a.htmlPage.isEmpty())
            return usageError(QStringLiteral("review"), QStringLiteral("--html needs a PAGE"));
    }
    QString error;
    if (!readSort(parser, a.leastAlikeFirst, error) || !takeReporting(parser, a, error))
        return usageError(QStringLiteral("review"), error);
    // Decided last, so the other options have been checked by now. The window's struct has no
    // fields for them and takes over the folder alone.
    if (parser.isSet(QStringLiteral("window"))) {
        ReviewWindowArguments window;
        window.folder = a.folder;
        window.hasFolder = true;
        return window;
    }
    return a;
}

Arguments parseRestore(const QList<QByteArray> &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Puts files moved into FOLDER/Tovix_Temp back under their original names, when the "
        "file there is still the one that was moved and the name is free. Without --run or "
        "--all, the newest run's moves; with NAMEs, only those files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The scanned folder."));
    parser.addPositionalArgument(
        QStringLiteral("NAME"),
        QStringLiteral("Original names of moved files, each as its exact bytes "
                       "(optional; after -- when one begins with -)."),
        QStringLiteral("[NAME ...]"));
    parser.addOptions({
        {QStringLiteral("run"), QStringLiteral("The moves of that run (see tovix review)."),
         QStringLiteral("ID")},
        {QStringLiteral("all"), QStringLiteral("The moves of every run, newest first.")},
    });
    addCommonOptions(parser, QStringLiteral("Say what would be put back; change nothing."));
    if (!parser.parse(withCommand(args)))
        return usageError(QStringLiteral("restore"), parserError(parser));
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return finished(
            kDone,
            helpText(parser, QStringLiteral(
                                 "tovix restore [options] [--run ID | --all] FOLDER [NAME ...]")));
    // Not const, because the first entry is taken out as the folder and the rest are the NAMEs:
    // "pics a.jpg b.jpg" gives the folder "pics" and the names "a.jpg" and "b.jpg". With no names
    // left, selection.names stays empty.
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("restore"), QStringLiteral("FOLDER is missing"));
    RestoreArguments a;
    a.folder = textToBytes(positional.takeFirst());
    for (const QString &name : std::as_const(positional))
        a.selection.names << textToBytes(name);
    // Read before --run, whose branch relies on it to refuse the two together. NAMEs may go with
    // either, or with neither.
    a.selection.all = parser.isSet(QStringLiteral("all"));
    if (parser.isSet(QStringLiteral("run"))) {
        if (a.selection.all)
            return usageError(QStringLiteral("restore"),
                              QStringLiteral("--run and --all exclude each other"));
        bool ok = false;
        a.selection.run = parser.value(QStringLiteral("run")).toLongLong(&ok);
        // A run's number starts at 1. Text that is no number, or one too large for 64 bits, clears
        // ok; "0" and "-3" parse well and are caught by the second test.
        if (!ok || a.selection.run <= 0)
            return usageError(QStringLiteral("restore"),
                              QStringLiteral("--run takes a run's number, not '%1'")
                                  .arg(parser.value(QStringLiteral("run"))));
    }
    a.dryRun = dryRunAsked(parser);
    QString error;
    if (!takeReporting(parser, a, error))
        return usageError(QStringLiteral("restore"), error);
    return a;
}

// The one positional argument is the plan, not a folder, so "tovix apply" takes no FOLDER. Whether
// the plan can be read is not checked here; only the count of arguments is.
Arguments parseApply(const QList<QByteArray> &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes the chosen moves of a plan that tovix scan --plan wrote, into its folder's "
        "Tovix_Temp, each only while both files of its pair are still the ones the plan "
        "recorded."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The plan."));
    addCommonOptions(parser, QStringLiteral("Check each chosen move and say what would move; "
                                            "change nothing."));
    if (!parser.parse(withCommand(args)))
        return usageError(QStringLiteral("apply"), parserError(parser));
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return finished(kDone, helpText(parser, QStringLiteral("tovix apply [options] FILE")));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(QStringLiteral("apply"), positional.isEmpty()
                                                       ? QStringLiteral("FILE is missing")
                                                       : QStringLiteral("one FILE only"));
    ApplyArguments a;
    a.planFile = textToBytes(positional.first());
    a.dryRun = dryRunAsked(parser);
    QString error;
    if (!takeReporting(parser, a, error))
        return usageError(QStringLiteral("apply"), error);
    return a;
}

Arguments parseWindow(const QList<QByteArray> &args)
{
    QCommandLineParser parser;
    // Qt's window options are long words behind a single dash. By default the parser would split
    // "-style" into the letters s, t, y, l and e; in this mode it reads one option named "style".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Finds the JPEG, GIF and BMP files in one folder that show the same picture and moves "
        "the surplus copies into its subfolder Tovix_Temp.\n\n"
        "Commands:\n"
        "  scan FOLDER      the same run without a window\n"
        "  review FOLDER    the runs and moves on record\n"
        "  restore FOLDER   put moved files back\n"
        "  apply FILE       make the chosen moves of a plan (scan --plan)\n"
        "  help [COMMAND]   this text, or the command's\n"
        "Each has its own --help. The commands need no display."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("review-last"),
                      QStringLiteral("Open the review window for the folder last scanned.")});
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("Open the window with this folder in its field."),
                                 QStringLiteral("[FOLDER]"));
    // Qt's own window options: QApplication takes them later.
    for (const char *flag : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        // Declared only so that the parse below does not fail on them as unknown. Their values are
        // not used here, and they stay out of the help text.
        QCommandLineOption option(QString::fromLatin1(flag));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These take a value and must be declared so. In "tovix -platform xcb pics" the parser then
    // takes "xcb" with the option and leaves "pics" as the folder; as a bare flag, "xcb" would
    // count as a second positional argument and be refused.
    for (const char *valued :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
          "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "session", "style",
          "stylesheet", "display", "name", "qmljsdebugger", "visual"}) {
        QCommandLineOption option(QString::fromLatin1(valued), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    QStringList list;
    // The whole list goes in, unlike in withCommand(): index 1 is no command word here and may be
    // the folder or an option.
    for (const QByteArray &arg : args)
        list << bytesToText(arg);
    if (!parser.parse(list))
        return usageError({}, parserError(parser));
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return finished(kDone, helpText(parser, QStringLiteral("tovix [FOLDER]\n"
                                                               "       tovix scan|review|restore "
                                                               "FOLDER [options]\n"
                                                               "       tovix apply FILE "
                                                               "[options]")));
    if (parser.isSet(QStringLiteral("version")))
        return finished(kDone, versionText() + '\n');
    const QStringList positional = parser.positionalArguments();
    // A mistyped command with its folder, such as "tovix scna pics", ends here as two positional
    // arguments, which is why the message lists the commands. A single mistyped word is taken as a
    // folder's name.
    if (positional.size() > 1)
        return usageError({}, QStringLiteral("one FOLDER only, or a command: scan, review, "
                                             "restore, apply"));
    WindowArguments a;
    a.platformGiven = parser.isSet(QStringLiteral("platform"));
    // hasFolder is kept apart from the bytes, so an empty argument still counts as a folder given.
    if (!positional.isEmpty()) {
        a.folder = textToBytes(positional.first());
        a.hasFolder = true;
    }
    // ReviewWindowArguments adds no field of its own: the braces copy the whole base, so a folder
    // and platformGiven carry over to the review window.
    if (parser.isSet(QStringLiteral("review-last")))
        return ReviewWindowArguments{a};
    return a;
}

} // namespace

QString versionText()
{
    // QStringLiteral accepts only a literal, so the build must define TOVIX_VERSION as a quoted
    // string.
    return kProgram + ' ' + QStringLiteral(TOVIX_VERSION);
}

// Each argument is copied, so the list does not change when QApplication later removes the options
// it knows from argv.
QList<QByteArray> fromArgv(int argc, char **argv)
{
    QList<QByteArray> args;
    for (int i = 0; i < argc; ++i)
        args << QByteArray(argv[i]);
    return args;
}

QString missingDisplay(const WindowArguments &arguments)
{
    // One of the four is enough to let the window try. An environment variable that is set but
    // empty counts as not set, so DISPLAY="" alone still gives the message.
    if (arguments.platformGiven || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return QStringLiteral("tovix: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                          "are not set)\nThe commands scan, review, restore and apply need none: "
                          "see 'tovix --help'.\n");
}

// The command must be the first argument after the program's name, and it is matched exactly, case
// included. With no arguments value(1) is empty, which matches no command and leads to the window.
Arguments parse(const QList<QByteArray> &args)
{
    const QByteArray command = args.value(1);
    if (command == "help") {
        // "tovix help [COMMAND]": the --help of either.
        const QByteArray topic = args.value(2);
        // Extra words are refused too, and the message quotes everything after "help": "tovix help
        // scan now" says "no command 'scan now'".
        if (args.size() > 3 || (!topic.isEmpty() && topic != "scan" && topic != "review" &&
                                topic != "restore" && topic != "apply"))
            return usageError(QStringLiteral("help"),
                              QStringLiteral("no command '%1': scan, review, restore or apply")
                                  .arg(bytesToText(args.mid(2).join(' '))));
        QList<QByteArray> asked{args.value(0)};
        if (!topic.isEmpty())
            asked << topic;
        // Rewrites the request and parses again: "tovix help scan" becomes "tovix scan --help",
        // and "tovix help" becomes "tovix --help", which the window's parser answers. This goes
        // one level deep, as "help" is not an accepted topic and so cannot be index 1 again.
        return parse(asked << "--help");
    }
    if (command == "scan")
        return parseScan(args);
    if (command == "review")
        return parseReview(args);
    if (command == "restore")
        return parseRestore(args);
    if (command == "apply")
        return parseApply(args);
    // Whatever is not a command belongs to the window, folder names included. A folder that is
    // itself called "scan" has to be written "./scan" to open in the window.
    return parseWindow(args);
}

} // namespace CommandLine

} // namespace tovix
