// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/planrecorder.h"
#include "scan/run/scanengine.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scratchfolder.h"

#include <QFile>

// The plan of a dry run over the folder, as the window's 開始 makes it.
inline Plan dryRunPlan(const ScratchFolder &folder, KeepRule rule = KeepRule::Bytes)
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
