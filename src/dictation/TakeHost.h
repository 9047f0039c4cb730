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

// What a take reaches of the program that runs it once its own steps carry it: the narrow
// services of TakePorts.h, the program's own tools, and the steps that are still the
// controller's. The controller implements it; a take holds it weakly, so a step that resumes
// after the controller has gone finds nothing to tell and stops. Main thread only.
class TakeHost : public TakeHistoryPort,
                 public TakeRecoveryPort,
                 public TakeNoticePort,
                 public TakePolishPort,
                 public TakeInsertionPort,
                 public TakeLivePort {
public:
    ~TakeHost() override = default;

    virtual const TakeTools& tools() const = 0;
};

// The host, for a step that cannot go on without it: gone, the step ends as cancelled. Kept for
// the step's synchronous part only, never across a wait.
inline std::shared_ptr<TakeHost> hostOrStop(const std::weak_ptr<TakeHost>& host) {
    std::shared_ptr<TakeHost> told = host.lock();
    if (!told)
        throw CancellationError();
    return told;
}

} // namespace tolvane
