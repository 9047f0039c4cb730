#pragma once

#include <string>

namespace tolvane {

// What every port answers when asked whether it can work here: available, or not
// with a sentence the user can act on. The composition root logs the refusals.
struct Capability {
    bool available = true;
    std::string reason;

    static Capability yes() { return {}; }
    static Capability no(std::string why) { return {false, std::move(why)}; }
};

} // namespace tolvane
