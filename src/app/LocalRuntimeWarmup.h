#pragma once

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "speech/ParakeetRuntime.h"

namespace tolvane {

// Loads a local speech model into the runtime ahead of the first dictation, reporting through
// `setStatus(modelID, text)`: "Warming locally…", then "Ready" or the failure's description.
// Only tried when everything is already on this machine; otherwise nothing changes. Never
// throws; main thread.
inline constexpr const char* localRuntimeWarmingStatus = "Warming locally…";
inline constexpr const char* localRuntimeReadyStatus = "Ready";

QCoro::Task<void> warmLocalRuntime(std::shared_ptr<ParakeetRuntime> runtime, std::string repository,
                                   std::string modelID,
                                   std::function<void(const std::string&, const std::string&)> setStatus);

} // namespace tolvane
