#include "applicationidentity.h"
#include "commandline.h"
#include "commands.h"
#include "form1.h"

#include <QApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    const CommandLine::Arguments arguments = CommandLine::parse(CommandLine::fromArgv(argc, argv));
    if (arguments.mode != CommandLine::Mode::Window) {
        // The commands need no display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tovix"));
        return runCommand(arguments);
    }

    QApplication app(argc, argv);
    ApplicationIdentity::apply();
    Form1 window;
    if (arguments.hasFolder)
        window.takeFolder(QFile::decodeName(arguments.folder));
    window.show();
    // Closing the window, its only one, ends the program.
    return app.exec();
}
