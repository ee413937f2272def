// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as the settings files hold them, through the settings store's load
// and save. The input is this program's file, optionally followed by a NUL-
// framed "--Pellam--" and the sibling program's file. Besides crashes, hangs
// and sanitizer reports, a finding is a switch value out of range, or a value
// that does not come back as it was saved.

#include "fuzz/fuzzcheck.h"
#include "window/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdint>

using namespace tovix;

namespace {

const QByteArray kSeparator("\0--Pellam--\0", 12);

int inputNumber = 0;

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(content) == content.size(),
          "writing the input");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // As in the program, which reads its settings with the window's
    // application object: QSettings turns "@Variant(...)" values into any
    // type, pixmaps included, and those need a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    check(base().isValid(), "a temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // A folder of its own for every input: QSettings caches files by path
    // and would otherwise read a changed file of the same size and time stale.
    const QString directory = base().filePath(QString::number(++inputNumber));
    check(QDir().mkpath(directory), "a folder for the input");
    SettingsStore store(directory);
    const qsizetype split = input.indexOf(kSeparator);
    writeFile(store.filePath(QStringLiteral("Tovix")), split < 0 ? input : input.left(split));
    if (split >= 0)
        writeFile(store.filePath(QStringLiteral("Pellam")), input.mid(split + kSeparator.size()));

    const StoredSettings loaded = store.load();
    check(loaded.itti >= 0 && loaded.itti <= 2, "the switch value is 0, 1 or 2");
    const bool markerReset = store.errorText().isEmpty();

    // What the window writes back when it closes must be what the next start reads.
    if (store.save(loaded.objectFolder, loaded.itti) && markerReset) {
        const StoredSettings again = SettingsStore(directory).load();
        check(again.objectFolder == loaded.objectFolder, "the folder text comes back as saved");
        check(again.itti == loaded.itti, "the switch comes back as saved");
    }
    QDir(directory).removeRecursively();
    return 0;
}
