#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Decimal.h"
#include "model/ModelDescriptors.h"
#include "model/ProviderConnectionPolicy.h"

namespace tolvane {

// The fixed tables of every speech and polish model the program knows. They are built once,
// on first use, and never change, so any thread may read them without a lock. Identifiers
// are compared as exact text: no case folding, trimming or prefix matching.
namespace catalog {

// The ten speech models, in the order screens list them.
const std::vector<SpeechModelDescriptor>& speechModels();
const SpeechModelDescriptor* speechModel(std::string_view id);
// The models offered for normal use, in catalogue order.
std::vector<SpeechModelDescriptor> productionSpeechModels();

// The four polish models.
const std::vector<CleanupModelDescriptor>& cleanupModels();
const CleanupModelDescriptor* cleanupModel(std::string_view id);
std::vector<CleanupModelDescriptor> productionCleanupModels();

// One policy per speech model but the measurement-only "deepgram.flux"; a caller without an
// entry applies its own default.
const std::map<std::string, ProviderConnectionPolicy, std::less<>>& connectionPoliciesByModelID();
const ProviderConnectionPolicy* connectionPolicy(std::string_view modelID);

// The token cost of one polish on a catalogued model; none for an unknown model.
std::optional<Decimal> estimatedCleanupCost(std::string_view modelID, std::optional<int> inputTokens,
                                            std::optional<int> outputTokens);

} // namespace catalog

} // namespace tolvane
