#pragma once

#include <unicode/unistr.h>

#include "polish/ValidatorTokens.h"

// Every negation must stay on the same action: "do not deploy on friday" may lose its
// contraction but not move its "not" to Monday.
namespace tolvane::validator {

// One key per negation marker: the content words it governs (at most `scopeLimit`) joined by
// "|", else the last content word before it in its sentence, else "". `text` is folded and
// contraction-expanded.
CountMap negationScopeSignature(const icu::UnicodeString& text, int scopeLimit);

} // namespace tolvane::validator
