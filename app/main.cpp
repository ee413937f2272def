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

#include <variant>

using namespace tovix;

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
    const auto *reviewWindow = std::get_if<CommandLine::ReviewWindowArguments>(&arguments);
    const auto *mainWindow = std::get_if<CommandLine::WindowArguments>(&arguments);
    if (!mainWindow && !reviewWindow) {
        // The commands need no display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tovix"));
        const int status = runCommand(arguments);
        ScanEngine::waitForWorkersToLeave(kWorkersLeaveMs);
        return status;
    }

    // Said in words before Qt, which would abort without one.
    const CommandLine::WindowArguments &window = mainWindow ? *mainWindow : *reviewWindow;
    if (const QString why = CommandLine::missingDisplay(window); !why.isEmpty()) {
        CliOutput::write(stderr, why);
        return CommandLine::kFailures;
    }
    QApplication app(argc, argv);
    ApplicationIdentity::apply();
    if (reviewWindow) {
        // Without a folder: the one the window last had in its field.
        const QByteArray folder = window.hasFolder
                                      ? window.folder
                                      : QFile::encodeName(SettingsStore().load().objectFolder);
        ReviewWindow *review = ReviewWindow::open(folder);
        if (!review)
            return CommandLine::kFailures;
        review->show();
        const int status = app.exec();
        ScanEngine::waitForWorkersToLeave(kWorkersLeaveMs);
        return status;
    }
    Form1 form;
    if (window.hasFolder)
        form.takeFolder(QFile::decodeName(window.folder));
    form.show();
    // Closing the window, its only one, ends the program.
    const int status = app.exec();
    ScanEngine::waitForWorkersToLeave(kWorkersLeaveMs);
    return status;
}
