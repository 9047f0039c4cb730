#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "model/CleanupLevel.h"
#include "model/CleanupRequest.h"
#include "model/RejectCategory.h"

namespace tolvane {

// The limits one validation runs under, picked from the polish level or the voice-edit intent.
struct ValidationPolicy {
    // The shares of the wording check: at least this much of the source's wording kept, at most
    // this much of the output's wording new.
    struct WordingLimits {
        double minKeptWordShare = 0;
        double maxNewWordShare = 0;

        bool operator==(const WordingLimits&) const = default;
    };

    bool checksModality = true;
    bool checksAttribution = true;
    bool checksRelationships = true;
    // Marker counts are compared only as present or absent on each side.
    bool comparesPresenceOnly = false;
    // How many content words after a negation identify what it negates.
    int negationScopeWords = 2;
    // The wording check runs only when these are present.
    std::optional<WordingLimits> wordingLimits;
    double minLengthRatio = 0;
    double maxLengthRatio = 0;

    bool operator==(const ValidationPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(ValidationPolicy::WordingLimits, (), (minKeptWordShare, maxNewWordShare))
BOOST_DESCRIBE_STRUCT(ValidationPolicy, (),
                      (checksModality, checksAttribution, checksRelationships, comparesPresenceOnly,
                       negationScopeWords, wordingLimits, minLengthRatio, maxLengthRatio))

// What a validation decided. A rejection always carries its category and reason; the detail is
// a short diagnostic for logs and the bench report, present only for some checks.
struct ValidationOutcome {
    bool accepted = true;
    std::optional<std::string> reason;
    std::optional<RejectCategory> category;
    std::optional<std::string> detail;

    static ValidationOutcome accept() { return {}; }
    static ValidationOutcome reject(RejectCategory category, std::string reason,
                                    std::optional<std::string> detail = std::nullopt) {
        return ValidationOutcome{false, std::move(reason), category, std::move(detail)};
    }

    bool operator==(const ValidationOutcome&) const = default;
};
BOOST_DESCRIBE_STRUCT(ValidationOutcome, (), (accepted, reason, category, detail))

// Checks an edit before it may replace what the speaker said: it looks for meaning that changed
// (numbers, literals, names, quotations, negations, hedges, attributions, relationships, who
// did what) and, at the lighter levels, for wording replaced wholesale. It never edits text.
// Pure functions of their arguments and of the validator's read-only tables; any thread.
class OutputValidator {
public:
    using RejectCategory = tolvane::RejectCategory;

    OutputValidator() = delete;

    static ValidationOutcome validateCleanup(std::string_view source, std::string_view output,
                                             CleanupLevel level);
    // `translate` goes to the translation validator; every other intent runs the check sequence.
    static ValidationOutcome validateVoiceEdit(std::string_view source, std::string_view output,
                                               VoiceEditIntent intent);

    static ValidationPolicy policy(CleanupLevel level);
    // The limits of every intent but `translate`, whose validation takes only the ratios.
    static ValidationPolicy policy(VoiceEditIntent intent);

    // The check sequence itself, under any policy.
    static ValidationOutcome validate(std::string_view source, std::string_view output,
                                      const ValidationPolicy& policy);
};

} // namespace tolvane
