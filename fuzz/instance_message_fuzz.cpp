// Arbitrary bytes as a line another process of the user writes to the running copy's socket,
// and as the running copy's answer read back by a starting copy. A line the parser takes must
// come out of the encoder as the same line's meaning, never longer than the bound, and what
// the log shows of its address must hold no query.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RunningInstances.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)parseInstanceAnswer(line);
    const auto request = parseInstanceRequest(line);
    if (!request)
        return 0;
    const auto encoded = encodeInstanceRequest(*request);
    if (!encoded || encoded->size() > maxInstanceLineBytes || encoded->find('\n') != encoded->size() - 1)
        std::abort();
    if (parseInstanceRequest(std::string_view(*encoded).substr(0, encoded->size() - 1)) != request)
        std::abort();
    const std::string shown = loggableURL(request->url);
    const auto question = shown.find('?');
    if (shown.find('#') != std::string::npos ||
        (question != std::string::npos && shown.substr(question) != "?…"))
        std::abort();
    return 0;
}
