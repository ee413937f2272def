// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/programrun.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace ProgramRun {

Result run(const char *program, const QList<QByteArray> &args, int timeoutMs)
{
    QProcess process;
    QStringList list;
    for (const QByteArray &arg : args)
        list << QFile::decodeName(arg);
    process.start(QString::fromLocal8Bit(program), list);
    if (!process.waitForFinished(timeoutMs))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace ProgramRun
