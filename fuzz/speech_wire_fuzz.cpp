// Vendor messages of every realtime dialect, decoded and applied to a running transcript.
#include <cstddef>
#include <cstdint>

#include "base/Error.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/SpeechWireFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tolvane::AppleSpeechTranscriptAccumulator transcript;
    using F = tolvane::SpeechWireFormat;
    for (F format : {F::elevenLabs, F::deepgram, F::assemblyAI, F::openAI, F::mistral, F::binaryGeneric}) {
        try {
            const auto event = tolvane::wire::decodeMessage(format, bytes);
            transcript.apply(event.text, event.isFinal);
        } catch (const tolvane::DecodingError&) {
            // Not JSON: the session fails with a clear error; nothing to apply.
        }
    }
    return 0;
}
