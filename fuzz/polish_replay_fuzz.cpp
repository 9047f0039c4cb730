// Arbitrary bytes as a polish bench report read back by the replay. A report is a file a
// developer may have edited by hand, so anything goes: the reader must never crash, must only
// yield outputs of the two cloud levels, and the replay of the repaired text must either answer
// or fail with one of its own errors. The input is also prefixed with a sample heading and a
// Clean section, so outputs reach the judging and not only the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "polish/PolishBench.h"

using namespace tolvane;

namespace {

void replayOrFailCleanly(const std::string& report) {
    try {
        const std::string result = PolishBench::replayReport(report, "fuzz.md");
        if (!result.ends_with("cloud outputs from fuzz.md") || !text::isValidUtf8(result))
            std::abort();
    } catch (const PolishBench::ReplayError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const auto& output : PolishBench::parseReport(input).outputs)
        if (output.level != CleanupLevel::high && output.level != CleanupLevel::ultra)
            std::abort();
    (void)PolishBench::leadingMilliseconds(input);

    const std::string repaired = text::repairedUtf8(input);
    replayOrFailCleanly(repaired);
    replayOrFailCleanly(
        "## argued-paragraph\n**Clean**\n  > We are not adding a fourth tier.\n**Refine**\n- 12ms\n" +
        repaired);
    return 0;
}
