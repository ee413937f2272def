#include "applicationidentity.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ApplicationIdentity::apply();
    Form1 window;
    window.show();
    // Closing the window, its only one, ends the program.
    return app.exec();
}
