#include "cli/restorecommand.h"

#include "cli/clioutput.h"
#include "scan/files/diskname.h"
#include "scan/record/restorer.h"

#include <cerrno>

namespace {

using CliOutput::name;
using CliOutput::write;
using Result = Restorer::Result;

QByteArray reason(const Restorer::Outcome &outcome)
{
    const QByteArray run = QByteArray::number(outcome.run);
    switch (outcome.result) {
    case Result::Restored:
        break;
    case Result::AlreadyRestored:
        return "already restored";
    case Result::NeverMoved:
        return "run " + run + " did not move it";
    case Result::NameTaken:
        return "another file has that name in the folder now";
    case Result::Changed:
        return DiskName::inHolding(name(outcome.heldName)) + " is not the file run " + run +
               " moved: it was changed or replaced since";
    case Result::Missing:
        return "it is no longer in Tovix_Temp";
    case Result::Unproven:
        return DiskName::inHolding(name(outcome.heldName)) + " looks like the file run " + run +
               " moved, but nothing proves it is: put it back by hand if it is";
    case Result::BadName:
        return "the journal names it with a path, not a file of this folder; nothing was done";
    case Result::Failed:
        return CliOutput::errnoText(outcome.systemError);
    }
    return {};
}

} // namespace

int runRestore(const CommandLine::Arguments &arguments)
{
    using namespace CommandLine;
    if (!CliOutput::folderFound("restore", arguments.folder))
        return kUsage;
    Restorer restorer;
    if (const int err = restorer.open(arguments.folder)) {
        if (err == EWOULDBLOCK) {
            write(stderr, "tovix restore: another run is working on " + name(arguments.folder) +
                              "; nothing was restored\n");
            return kFolderBusy;
        }
        if (err == ENOENT)
            write(stderr, "tovix restore: no journal in " + name(arguments.folder) +
                              "/Tovix_Temp: nothing is on record to restore\n");
        else
            write(stderr, "tovix restore: the journal in " + name(arguments.folder) +
                              "/Tovix_Temp cannot be used: " + CliOutput::errnoText(err) + "\n");
        return kFailures;
    }
    const qint64 run = arguments.selection.run;
    if (run > 0 && !restorer.journal().findRun(run)) {
        write(stderr, "tovix restore: no run " + QByteArray::number(run) +
                          " on record (see tovix review)\n");
        return kUsage;
    }

    QList<QByteArray> unmatched;
    const QList<Restorer::Outcome> outcomes = restorer.restore(arguments.selection, &unmatched);
    int restored = 0;
    int left = 0;
    for (const Restorer::Outcome &outcome : outcomes) {
        if (outcome.result == Result::Restored) {
            ++restored;
            write(stdout, "restored " + name(outcome.move.name) + " from " +
                              DiskName::inHolding(name(outcome.heldName)) + " (run " +
                              QByteArray::number(outcome.run) + ")\n");
        } else {
            const bool counts =
                outcome.result != Result::AlreadyRestored && outcome.result != Result::NeverMoved;
            left += counts ? 1 : 0;
            write(stdout, "left " + name(outcome.move.name) + ": " + reason(outcome) + "\n");
        }
    }
    for (const QByteArray &asked : unmatched)
        write(stderr, "tovix restore: no move of " + name(asked) + " in the runs chosen\n");
    write(stdout,
          QByteArray::number(restored) + " restored, " + QByteArray::number(left) + " left\n");
    if (restorer.journalError())
        write(stderr, "tovix restore: the journal could not record the restore: " +
                          CliOutput::errnoText(restorer.journalError()) + "\n");
    return left > 0 || !unmatched.isEmpty() || restorer.journalError() ? kFailures : kDone;
}
