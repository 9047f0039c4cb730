#pragma once

#include "dictation/TakePorts.h"

namespace tolvane {

// Every port a take reaches of the program that runs it once its own steps carry it: the narrow
// services of TakePorts.h and the program's own tools. The controller implements it and hands
// each step the part it uses (TakeReach.h), held weakly, so a step that resumes after the
// controller has gone finds nothing to tell and stops. Main thread only.
class TakeHost : public TakeHistoryPort,
                 public TakeRecoveryPort,
                 public TakeNoticePort,
                 public TakePolishPort,
                 public TakeInsertionPort,
                 public TakeLivePort,
                 public TakeToolsPort {
public:
    ~TakeHost() override = default;
};

} // namespace tolvane
