// Any bytes as a desktop entry, and any locale name to pick its name by: never a crash, and
// whatever is read back is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unicode/utf8.h>

#include "platform/linux/desktop/DesktopEntry.h"

using namespace tolvane;

namespace {

bool wellFormed(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto split = bytes.find('\0');
    const std::string locale = split == std::string::npos ? "de_DE.UTF-8@euro" : bytes.substr(0, split);
    const auto entry = parseDesktopEntry(split == std::string::npos ? bytes : bytes.substr(split + 1));
    if (!entry)
        return 0;
    const std::string name = entry->localizedName(locale);
    if (!wellFormed(name) || !wellFormed(entry->icon) || !wellFormed(entry->startupWMClass))
        std::abort();
    return 0;
}
