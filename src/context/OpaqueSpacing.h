#pragma once

#include <optional>
#include <string>

#include "platform/KeyMonitorPort.h"

namespace tolvane {

// What stands before the caret in a field that cannot be read, as far as the spacing of our next
// text there needs it, from the kinds of the last two keys its program saw since our last text
// (`none` for no key) and that text: the text itself, a stand-in ending as the line now ends
// (so that `applyBoundarySpacing` spaces after it as it would after the line), or nothing where
// the caret's place is not known and no space is added.
std::optional<std::string> textBeforeCaretAfterKeys(keymonitor::KeyEffect last, keymonitor::KeyEffect beforeLast,
                                                    const std::string& ourText);

} // namespace tolvane
