#pragma once

#include <QString>

#include "app/ModifierShortcut.h"
#include "model/DictationState.h"

namespace tolvane::ui {

// The everyday shortcut as the steps name it: its label without "Hold " ("Right Ctrl",
// "Left Ctrl", "Right Alt").
QString shortcutShortLabel(ModifierShortcut shortcut);

// Whether a dictation counts as under way for the readiness badge: from arming through
// inserting, and while a fallback engine runs. Finished, failed, held-back and canceled
// dictations are not.
bool isDictationUnderWay(const DictationState& state);

// The readiness badge's label: the state's own text while a dictation is under way, otherwise
// "Ready for " and the shortcut's short label.
QString readinessText(const DictationState& state, ModifierShortcut everyday);

} // namespace tolvane::ui
