#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <stop_token>
#include <utility>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "dictation/TakePorts.h"
#include "model/CapturedAudio.h"
#include "model/DictationResult.h"
#include "model/DictationState.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"

namespace tolvane {

class Take;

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
