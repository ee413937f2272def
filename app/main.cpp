// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/clioutput.h"
#include "cli/commandline.h"
#include "cli/commands.h"
#include "scan/run/scanengine.h"
#include "window/applicationidentity.h"
#include "window/form1.h"
#include "window/reviewwindow.h"
#include "window/settingsstore.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>

// How long the program waits at its end for a worker still reading a file
// of a stopped run: longer than a picture takes, short of a hang.
constexpr int kWorkersLeaveMs = 3000;

int main(int argc, char *argv[])
{
    CliOutput::guardStandardStreams();
    // Qt's picture readers tell stderr what they make of each damaged file
    // ("qt.gui.imageio.jpeg: Bogus Huffman table definition"); the program
    // says itself which file it could not read, and why, once.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    const CommandLine::Arguments arguments = CommandLine::parse(CommandLine::fromArgv(argc, argv));
    const bool reviewWindow = arguments.mode == CommandLine::Mode::ReviewWindow;
    if (arguments.mode != CommandLine::Mode::Window && !reviewWindow) {
        // The commands need no display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tovix"));
        const int status = runCommand(arguments);
        ScanEngine::waitForWorkersToLeave(kWorkersLeaveMs);
        return status;
    }

    // Said in words before Qt, which would abort without one.
    if (const QString why = CommandLine::missingDisplay(arguments); !why.isEmpty()) {
        CliOutput::write(stderr, why);
        return CommandLine::kFailures;
    }
    QApplication app(argc, argv);
    ApplicationIdentity::apply();
    if (reviewWindow) {
        // Without a folder: the one the window last had in its field.
        const QByteArray folder = arguments.hasFolder
                                      ? arguments.folder
                                      : QFile::encodeName(SettingsStore().load().objectFolder);
        ReviewWindow *review = ReviewWindow::open(folder);
        if (!review)
            return CommandLine::kFailures;
        review->show();
        const int status = app.exec();
        ScanEngine::waitForWorkersToLeave(kWorkersLeaveMs);
        return status;
    }
    Form1 window;
    if (arguments.hasFolder)
        window.takeFolder(QFile::decodeName(arguments.folder));
    window.show();
    // Closing the window, its only one, ends the program.
    const int status = app.exec();
    ScanEngine::waitForWorkersToLeave(kWorkersLeaveMs);
    return status;
}
