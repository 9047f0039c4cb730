#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/AppExclusion.h"
#include "model/CleanupLevel.h"
#include "model/WritingProfile.h"
#include "model/WritingStyle.h"

namespace tolvane {

// What a take reads of the user's preferences while it runs, at the moment of use.
class TakeSettings {
public:
    virtual ~TakeSettings() = default;

    // Model identifiers in the user's order.
    virtual std::vector<std::string> fallbackOrder() const = 0;
    virtual bool localOnly() const = 0;
    // "deferredPolish", default true.
    virtual bool deferredPolishEnabled() const = 0;
    // "automaticLearning", default true.
    virtual bool automaticLearningEnabled() const = 0;
};

// What the controller needs of the user's preferences. Every getter is read at the moment of
// use, never cached, so a change in Settings applies to the next stage that reads it. The
// application's preferences implement it; tests hand in plain values.
class DictationPreferences : public TakeSettings {
public:
    virtual std::string speechModelID() const = 0;
    virtual std::string cleanupModelID() const = 0;
    virtual CleanupLevel cleanupLevel() const = 0;
    virtual WritingStyle writingStyle() const = 0;
    virtual std::optional<WritingProfile> activeWritingProfile() const = 0;
    // In the user's order; only the first record for a bundle identifier counts.
    virtual std::vector<AppExclusion> exclusions() const = 0;
    // Off: the controller keeps only the target's bundle identifier of the context.
    virtual bool includeFocusedContext() const = 0;
};

} // namespace tolvane
