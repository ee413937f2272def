// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/pictureformats.h"
#include "scan/likeness/comparesettings.h"
#include "scan/plan/plan.h"
#include "scan/record/restorer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

namespace tovix {

// The program's arguments: the window, with or without a folder for its
// field, or one of the commands scan, review, restore and apply. Arguments are taken
// as the bytes they are, so file names that are not UTF-8 pass exactly.
namespace CommandLine {

// Exit statuses, documented in the README.
enum ExitStatus {
    kDone = 0,
    kFailures = 1,   // a failure was reported: a file, a move, the journal, a restore left
    kUsage = 2,      // bad arguments, or the folder is not found
    kFolderBusy = 3, // another run holds the folder
    kStopped = 130,  // a scan stopped by SIGINT, after its summary
    // stdout's reader went away (EPIPE), as a program ended by SIGPIPE says;
    // any other failure to write stdout gives kFailures.
    kBrokenPipe = 141,
};

// -q, -v and --json: how much a command prints, and in which form.
struct Reporting
{
    bool json = false;    // one report in docs/json.md's schema
    bool quiet = false;   // -q: failures only
    bool verbose = false; // -v: each outcome on its own line, with its details
};

struct ScanArguments : Reporting
{
    QByteArray folder;
    CompareSettings settings;
    bool dryRun = false;    // -n: decide but change nothing
    bool noCache = false;   // no store of earlier decodes
    PictureFormats formats; // --formats
    // --plan: the plan's file, and the keep rule that ticks it.
    QByteArray planFile;
    KeepRule keep = KeepRule::Bytes;
    bool leastAlikeFirst = false; // --sort agreement: the least alike moves first
};

struct ReviewArguments : Reporting
{
    QByteArray folder;
    QByteArray htmlPage;
    bool leastAlikeFirst = false; // --sort agreement
};

struct RestoreArguments : Reporting
{
    QByteArray folder;
    bool dryRun = false; // -n: say what would be put back
    Restorer::Selection selection;
};

struct ApplyArguments : Reporting
{
    QByteArray planFile;
    bool dryRun = false; // -n: check each chosen move, change nothing
};

// The window, with or without a folder for its field.
struct WindowArguments
{
    QByteArray folder;
    bool hasFolder = false;
    // -platform given, or QT_QPA_PLATFORM set: Qt is told where to draw.
    bool platformGiven = false;
};

// The review window alone; without a folder, the one last scanned.
struct ReviewWindowArguments : WindowArguments
{
};

// Help, version or a usage error: print output and error, exit with exitStatus.
struct Finished
{
    int exitStatus = kDone;
    QString output; // for stdout
    QString error;  // for stderr
};

// What the program is asked to do, each with its own options only.
using Arguments = std::variant<WindowArguments, ReviewWindowArguments, Finished, ScanArguments,
                               ReviewArguments, RestoreArguments, ApplyArguments>;

QString versionText();

// args[0] is the program's name. Qt's own window options (-platform, -style,
// ...) are accepted in window mode and left for QApplication to take.
Arguments parse(const QList<QByteArray> &args);

QList<QByteArray> fromArgv(int argc, char **argv);

// Why the window cannot open here: no display named and no platform given.
// Empty when one is (the window may still fail to reach it; Qt says so then).
QString missingDisplay(const WindowArguments &arguments);

} // namespace CommandLine

} // namespace tovix
