// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/pictureformats.h"
#include "scan/likeness/comparesettings.h"
#include "scan/plan/plan.h"
#include "scan/record/restorer.h"

#include <QByteArray>
#include <QList>
#include <QString>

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

enum class Mode {
    Window,   // folder: the field's text, when given
    Finished, // help, version or a usage error: print output and error, exit with exitStatus
    Scan,
    Review,
    Restore,
    Apply,
    ReviewWindow, // the review window alone; without a folder, the one last scanned
};

struct Arguments
{
    Mode mode = Mode::Window;
    int exitStatus = kDone;
    QString output; // for stdout
    QString error;  // for stderr

    QByteArray folder;
    bool hasFolder = false;
    CompareSettings settings;
    bool dryRun = false;    // -n: scan and restore decide but change nothing
    bool json = false;      // one report in docs/json.md's schema
    bool quiet = false;     // -q: failures only
    bool verbose = false;   // -v: each outcome on its own line, with its details
    bool noCache = false;   // scan: no store of earlier decodes
    PictureFormats formats; // scan: --formats
    // Window mode: -platform given, or QT_QPA_PLATFORM set: Qt is told where to draw.
    bool platformGiven = false;
    QByteArray htmlPage;
    Restorer::Selection selection;
    // scan --plan: the plan's file, its keep rule; apply: the plan to apply.
    QByteArray planFile;
    KeepRule keep = KeepRule::Bytes;
    // --sort agreement: the least alike moves first.
    bool leastAlikeFirst = false;
};

QString versionText();

// args[0] is the program's name. Qt's own window options (-platform, -style,
// ...) are accepted in window mode and left for QApplication to take.
Arguments parse(const QList<QByteArray> &args);

QList<QByteArray> fromArgv(int argc, char **argv);

// Why the window cannot open here: no display named and no platform given.
// Empty when one is (the window may still fail to reach it; Qt says so then).
QString missingDisplay(const Arguments &arguments);

} // namespace CommandLine
