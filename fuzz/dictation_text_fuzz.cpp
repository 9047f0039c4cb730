// Arbitrary bytes as a spoken voice-edit instruction, which the dictation controller classifies
// into an intent without trusting it. It must never crash and must answer the same for the same
// words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/CleanupRequest.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const VoiceEditIntent intent = inferVoiceEditIntent(bytes);
    if (inferVoiceEditIntent(bytes) != intent)
        std::abort();
    return 0;
}
