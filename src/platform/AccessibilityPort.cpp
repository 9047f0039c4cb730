#include "platform/AccessibilityPort.h"

namespace tolvane {

std::uint64_t AccessibilityElement::stableHash() const {
    // FNV-1a over both names with a separator that cannot occur in a bus name.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
    for (unsigned char c : busName)
        mix(c);
    mix(0);
    for (unsigned char c : objectPath)
        mix(c);
    return h;
}

} // namespace tolvane
