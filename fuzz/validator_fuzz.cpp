// Arbitrary bytes as a transcript and a provider's output (split at the first NUL byte, or in
// the middle when there is none), validated at every polish level and for every voice-edit
// intent. Provider output is outside data: the validator must never crash on it, and every
// outcome must be well formed, a rejection with its category and reason, an acceptance with
// neither, and never the category only the dictation pipeline assigns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/Enum.h"
#include "polish/OutputValidator.h"

using namespace tolvane;

namespace {

void checkWellFormed(const ValidationOutcome& outcome) {
    const bool consistent = outcome.accepted
                                ? !outcome.category && !outcome.reason && !outcome.detail
                                : outcome.category && outcome.reason && !outcome.reason->empty() &&
                                      *outcome.category != RejectCategory::learnedCorrection;
    if (!consistent)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::size_t outputStart = split + 1;
    if (split == std::string_view::npos) {
        split = size / 2;
        outputStart = split;
    }
    const std::string_view source = input.substr(0, split);
    const std::string_view output = input.substr(outputStart);

    for (const CleanupLevel level : allCases<CleanupLevel>())
        checkWellFormed(OutputValidator::validateCleanup(source, output, level));
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>())
        checkWellFormed(OutputValidator::validateVoiceEdit(source, output, intent));
    return 0;
}
