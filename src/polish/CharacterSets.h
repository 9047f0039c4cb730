#pragma once

#include <string_view>

#include <unicode/uniset.h>

namespace tolvane {

// The characters of an ICU set pattern, built once by the caller and frozen, so that any thread
// may look characters up in it. With `closedOverCase`, the set also holds what "(?i)" adds to it
// (a case-insensitive pattern closes its sets over case), strings left out.
//
// The scanners use such sets to decide by hand where they may, and to leave a character in the set
// to the pattern engine: should ICU fail to read a pattern, the set holds every character outside
// ASCII, so that a scanner asks the engine more often rather than decides wrongly.
icu::UnicodeSet frozenCharacterSet(std::u16string_view pattern, bool closedOverCase = false);

} // namespace tolvane
