// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/reviewwindowfixtures.h"

#include "scan/record/movejournal.h"
#include "scan/run/scanengine.h"
#include "tests/support/fixtures.h"
#include "tests/support/recordinghost.h"

#include <QFile>

namespace tovix {

// Fills the scratch folder with pairs of one picture under two names, scans it with a journal
// observing the engine, and returns the engine's count of duplicates.
qint64 ReviewFolder::runOnPairs(int pairs, const char *format)
{
    for (int i = 0; i < pairs; ++i) {
        const QByteArray content = Fixtures::encode(Fixtures::pattern(i + 1), format);
        const QByteArray stem = QByteArray("pic") + QByteArray::number(i + 1);
        // The extra six bytes follow the encoded picture: the files differ in length, not in
        // pixels.
        add(stem + "." + format, content + "longer");
        add(stem + " copy." + format, content);
    }
    RecordingHost host;
    host.folder = QFile::decodeName(root);
    ScanEngine engine(host);
    MoveJournal journal(FileSystem::real(), FlushThread::Mode::Inline);
    // Attached before the run, so that it is there for the first move.
    engine.addObserver(&journal);
    engine.startTimer();
    engine.performRun();
    return engine.DupCount();
}

} // namespace tovix
