// Any bytes as the deployment file: never a crash, every key and value read is one of a
// well-formed line, and what was read, written out again as lines, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/DeploymentFileBundleInfo.h"

using namespace tolvane;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool isKey(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = DeploymentFileBundleInfo::parse(text);
    std::size_t previous = 0;
    for (const std::size_t number : parsed.malformedLines) {
        require(number > previous);
        previous = number;
    }
    std::string again;
    for (const auto& [name, value] : parsed.values) {
        require(isKey(name));
        require(value.find('\n') == std::string::npos);
        require(value.size() <= DeploymentFileBundleInfo::lineLimit);
        again += name + "=" + value + "\n";
    }
    const auto reread = DeploymentFileBundleInfo::parse(again);
    require(reread.values == parsed.values);
    require(reread.malformedLines.empty());
    return 0;
}
