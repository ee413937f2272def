// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/applicationidentity.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tovix {

namespace ApplicationIdentity {

void apply()
{
    // No display name: Qt would append it to every window title, the
    // running caption included. An empty title falls back to this name.
    QCoreApplication::setApplicationName(QStringLiteral("Tovix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tovix"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/tovix/tovix.png")));
    loadQtTranslations(QLocale());
}

bool loadQtTranslations(const QLocale &locale)
{
    // Owned by the application, so it lives as long as the texts it gives.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace ApplicationIdentity

} // namespace tovix
