#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// What one check of the update feed found, worded for the dialog that shows it.
struct UpdateCheckResult {
    enum class Outcome { upToDate, updateAvailable, failed };

    Outcome outcome = Outcome::failed;
    std::string currentVersion;
    // The feed's version; empty when the check failed.
    std::string latestVersion;
    // Where the user may download the newer version (https only).
    std::optional<std::string> downloadURL;
    std::string releaseNotes;
    // The dialog's sentence.
    std::string message;

    bool operator==(const UpdateCheckResult&) const = default;
};

// Tells the user when a newer version is published. It only reports: downloading and
// installing stay with the user and the system's package manager.
class UpdateFeed {
public:
    virtual ~UpdateFeed() = default;

    // Available only when the deployment names a feed and the key that signs it.
    virtual Capability probe() = 0;
    // Never throws but CancellationError; every failure is a result with its sentence.
    virtual QCoro::Task<UpdateCheckResult> check(std::stop_token stop = {}) = 0;
};

} // namespace tolvane
