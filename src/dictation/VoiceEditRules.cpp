#include "dictation/VoiceEditRules.h"

#include "base/Text.h"
#include "model/ModelCatalog.h"
#include "polish/DeterministicCleanupEngine.h"

namespace tolvane::voiceEditRules {

std::string cleanedInstruction(std::string_view transcript) {
    std::string instruction = text::trimmed(transcript);
    instruction = DeterministicCleanupEngine::applySpokenCommands(instruction);
    instruction = DeterministicCleanupEngine::removeSpeechFillers(instruction);
    instruction = DeterministicCleanupEngine::repairPunctuationSpacing(instruction);
    return text::trimmed(instruction);
}

bool hasEditingModel(const std::string& modelID, bool localOnly) {
    if (modelID == "deterministic.local")
        return false;
    if (!localOnly)
        return true;
    const auto* descriptor = catalog::cleanupModel(modelID);
    return descriptor && descriptor->locality == Locality::onDevice;
}

SelectionEditReport report(SelectionEditOutcome outcome, VoiceEditIntent intent) {
    constexpr std::string_view focusNotice =
        "Focus changed before the edit could be applied. The result is saved in History.";
    switch (outcome) {
    case SelectionEditOutcome::applied:
        return {InsertionOutcome::accessibilityReplacement, RecoverabilityState::notNeeded,
                "Selection edited \u00B7 " + std::string(intentLabel(intent)) + "."};
    case SelectionEditOutcome::selectionChanged:
        return {InsertionOutcome::focusChanged, RecoverabilityState::textSaved,
                "The selection changed while the edit was processing. The result is saved in History."};
    case SelectionEditOutcome::focusChanged:
        return {InsertionOutcome::focusChanged, RecoverabilityState::textSaved, std::string(focusNotice)};
    case SelectionEditOutcome::unverified:
        // Written, but the editor shows something else: the edit happened and cannot be undone.
        return {InsertionOutcome::accessibilityReplacementUnverified, RecoverabilityState::textSaved,
                "Selection edited, but this editor changed the result, so it cannot be undone. The original is "
                "saved in History."};
    case SelectionEditOutcome::failed:
        break;
    }
    return {InsertionOutcome::failed, RecoverabilityState::textSaved, std::string(focusNotice)};
}

std::string rejectionNotice(const std::optional<std::string>& reason) {
    return "The requested edit was rejected because " + reason.value_or("it could change meaning") +
           ". The selected text was not changed.";
}

} // namespace tolvane::voiceEditRules
