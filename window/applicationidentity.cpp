#include "applicationidentity.h"

#include <QGuiApplication>
#include <QIcon>

namespace ApplicationIdentity {

void apply()
{
    // No display name: Qt would append it to every window title, the
    // running caption included. An empty title falls back to this name.
    QCoreApplication::setApplicationName(QStringLiteral("Tovix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tovix"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/tovix/tovix.png")));
}

} // namespace ApplicationIdentity
