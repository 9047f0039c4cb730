#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Decimal.h"
#include "model/CleanupLevel.h"
#include "model/DictationContext.h"
#include "model/DictionaryRule.h"
#include "model/WritingProfile.h"
#include "model/WritingStyle.h"

namespace tolvane {

// The kind of edit a spoken instruction asks for. The validator picks its limits for a
// voice edit by it, and the broker request carries its raw text.
enum class VoiceEditIntent { tone, shorten, expand, restructure, rephrase, translate, refine };
BOOST_DESCRIBE_ENUM(VoiceEditIntent, tone, shorten, expand, restructure, rephrase, translate, refine)

// Reads the intent from an instruction by phrase lists tested in a fixed order, ignoring
// case and diacritics; an instruction matching none is `refine`.
VoiceEditIntent inferVoiceEditIntent(std::string_view instruction);

// The edit's name, in the broker prompt and the success notice ("Selection edited · Shorten.").
std::string_view intentLabel(VoiceEditIntent intent);

// Whether `text` contains any of `needles` as a plain substring; false for no needles.
bool containsAny(std::string_view text, std::span<const std::string_view> needles);

// Rewrite the selected passage as the spoken instruction says.
struct VoiceEditCommand {
    std::string instruction; // as transcribed
    std::string sourceText;  // the selected passage
    VoiceEditIntent intent = VoiceEditIntent::refine;

    bool operator==(const VoiceEditCommand&) const = default;
};
BOOST_DESCRIBE_STRUCT(VoiceEditCommand, (), (instruction, sourceText, intent))

// A second pass over a result the output validator rejected, asking the engine to fix
// exactly the check it failed against the faithful local text.
struct CleanupRepairCommand {
    std::string sourceText;
    std::string rejectedCandidate;
    std::string failedLock;

    bool operator==(const CleanupRepairCommand&) const = default;
};
BOOST_DESCRIBE_STRUCT(CleanupRepairCommand, (), (sourceText, rejectedCandidate, failedLock))

// What one cleanup call is asked to do.
class CleanupOperation {
public:
    enum class Case { voiceEdit, repair, polish };
    BOOST_DESCRIBE_NESTED_ENUM(Case, voiceEdit, repair, polish)

    CleanupOperation() = default; // polish

    static CleanupOperation voiceEdit(VoiceEditCommand command) {
        return CleanupOperation(std::move(command));
    }
    static CleanupOperation repair(CleanupRepairCommand command) {
        return CleanupOperation(std::move(command));
    }
    static CleanupOperation polish() { return CleanupOperation(); }

    Case kind() const { return static_cast<Case>(value_.index()); }
    // The command of a voice edit or a repair; null for the other cases.
    const VoiceEditCommand* voiceEditCommand() const { return std::get_if<VoiceEditCommand>(&value_); }
    const CleanupRepairCommand* repairCommand() const { return std::get_if<CleanupRepairCommand>(&value_); }

    bool operator==(const CleanupOperation&) const = default;

private:
    explicit CleanupOperation(VoiceEditCommand command) : value_(std::move(command)) {}
    explicit CleanupOperation(CleanupRepairCommand command) : value_(std::move(command)) {}

    // Alternatives in the order of Case.
    std::variant<VoiceEditCommand, CleanupRepairCommand, std::monostate> value_{std::monostate{}};
};

// The input of every cleanup call. Only `operation` changes after it is made: a repair
// reuses the request of the rejected first pass.
struct CleanupRequest {
    std::string transcript;
    CleanupLevel level = CleanupLevel::none;
    WritingStyle style = WritingStyle::personal;
    std::optional<WritingProfile> writingProfile;
    DictationContext context;
    std::vector<DictionaryRule> dictionaryRules;
    CleanupOperation operation;

    bool operator==(const CleanupRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(CleanupRequest, (),
                      (transcript, level, style, writingProfile, context, dictionaryRules, operation))

// The output of every cleanup call. The last four fields are filled from the broker's
// reply after the result is made.
struct CleanupResult {
    std::string text;
    std::string provider;
    std::string modelID;
    std::optional<int> inputTokens;
    std::optional<int> outputTokens;
    // Empty when the engine does not measure its own cost (the broker path).
    std::optional<Decimal> measuredCostUSD;
    std::optional<int> serverEdgeMilliseconds;
    std::optional<int> serverUpstreamMilliseconds;
    std::optional<std::string> resolvedSlot;
    std::optional<std::string> resolvedModel;

    bool operator==(const CleanupResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(CleanupResult, (),
                      (text, provider, modelID, inputTokens, outputTokens, measuredCostUSD,
                       serverEdgeMilliseconds, serverUpstreamMilliseconds, resolvedSlot, resolvedModel))

} // namespace tolvane
