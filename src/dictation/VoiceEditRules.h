#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/InsertionRecords.h"
#include "model/CleanupRequest.h"
#include "model/DictationResult.h"

namespace tolvane::voiceEditRules {

// The spoken instruction with commands, fillers and spacing dealt with, trimmed. The user's
// dictionary, snippets and learned corrections are meant for dictated text, not for commands.
std::string cleanedInstruction(std::string_view transcript);

// Whether `modelID` can rewrite a selection: not the rule engine, and in Local-only mode only
// a catalogued on-device model.
bool hasEditingModel(const std::string& modelID, bool localOnly);

// What a replacement's outcome means for the history row, the undo and the notice.
struct SelectionEditReport {
    InsertionOutcome insertionOutcome = InsertionOutcome::failed;
    RecoverabilityState recoverability = RecoverabilityState::textSaved;
    std::string notice;
};
SelectionEditReport report(SelectionEditOutcome outcome, VoiceEditIntent intent);

inline constexpr std::string_view noEditingModelNotice =
    "Edit selection needs an available AI cleanup model. The selected text was not changed.";
inline constexpr std::string_view editingModelUnavailableNotice =
    "The editing model was unavailable. The selected text was not changed.";
inline constexpr std::string_view failedEditNotRecordedNotice =
    "The selection was not changed, and the failed edit could not be added to History.";

// "The requested edit was rejected because <reason>. The selected text was not changed."
std::string rejectionNotice(const std::optional<std::string>& reason);

} // namespace tolvane::voiceEditRules
