/*
 * Turns shortcut and dictation state into the readiness badge's wording; readinessText builds on
 * the other two functions and keeps no state.
 */
#include "ui/onboarding/StepTexts.h"

namespace tolvane::ui {

QString shortcutShortLabel(ModifierShortcut shortcut) {
    const std::string_view label = shortcutLabel(shortcut);
    // The view's length is passed because a string_view need not end in a null. "Hold Right Ctrl"
    // becomes "Right Ctrl"; a label without "Hold " stays whole.
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())).remove(QStringLiteral("Hold "));
}

bool isDictationUnderWay(const DictationState& state) {
    using Case = DictationState::Case;
    switch (state.kind()) {
    case Case::arming:
    case Case::listening:
    case Case::finalizing:
    case Case::cleaning:
    case Case::inserting:
    case Case::fallback:
        return true;
    case Case::idle:
    case Case::failed:
    case Case::polishHeldBack:
    case Case::canceled:
        return false;
    }
    return false;
}

QString readinessText(const DictationState& state, ModifierShortcut everyday) {
    if (isDictationUnderWay(state))
        return QString::fromStdString(state.displayText());
    return QStringLiteral("Ready for ") + shortcutShortLabel(everyday);
}

} // namespace tolvane::ui
