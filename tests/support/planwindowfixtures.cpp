// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/planwindowfixtures.h"

#include "scan/plan/planrecorder.h"
#include "scan/run/scanengine.h"
#include "tests/support/recordinghost.h"

#include <QFile>

namespace tovix {

// Makes a plan by running the engine once over the folder with dryRun set and a recorder
// listening, then asks the recorder for the plan under the given rule after the run has ended.
Plan dryRunPlan(const ScratchFolder &folder, KeepRule rule)
{
    RecordingHost host;
    host.folder = QFile::decodeName(folder.root);
    ScanEngine engine(host);
    ScanPolicy policy = engine.policy();
    policy.dryRun = true;
    engine.setPolicy(policy);
    PlanRecorder recorder;
    engine.addObserver(&recorder);
    engine.startTimer();
    engine.performRun();
    return recorder.plan(rule);
}

} // namespace tovix
