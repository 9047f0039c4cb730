#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "dictation/DetachedTasks.h"
#include "dictation/DictationPreferences.h"
#include "model/DictationResult.h"

namespace tolvane {

class BrokerClient;

// Tells the broker what a finished dictation cost on a cloud engine, so that it can account
// for the account's use. Nothing waits for a report and a lost one changes nothing the user
// sees; a local-only setup, or a dictation that stayed on this computer, reports nothing.
class UsageReporter final {
public:
    using CleanupUsage = std::optional<std::pair<std::optional<int>, std::optional<int>>>;

    UsageReporter(std::shared_ptr<DictationPreferences> preferences, std::shared_ptr<BrokerClient> broker)
        : preferences_(std::move(preferences)), broker_(std::move(broker)) {}

    // `cleanupUsage`: the polish's input and output tokens, where it counted them.
    void report(const DictationResult& record, CleanupUsage cleanupUsage);

private:
    static QCoro::Task<void> send(std::shared_ptr<BrokerClient> broker, DictationResult record,
                                  std::string provider, std::string modelID, double audioSeconds,
                                  CleanupUsage usage);

    const std::shared_ptr<DictationPreferences> preferences_;
    const std::shared_ptr<BrokerClient> broker_;
    DetachedTasks reports_;
};

} // namespace tolvane
